// The translation engine's reply as the bridge reads it, then answered to the page as the
// command does. The first byte is the number of texts the request held.
#include "lib/dispatcher.hpp"
#include "translation/bridge.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 128001) return 0;
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    auto doc = tnv::check_engine_reply(reply, data[0]);
    if (doc) (void)tnv::answer_text(*doc);
    return 0;
}
