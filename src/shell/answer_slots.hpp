#pragma once
// Answers too big to go into the page as a script: each waits here, in parts under unguessable
// tokens, until the page fetches every part from the window's own scheme, once.
#include <glib.h>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tnv::shell {

class AnswerSlots {
  public:
    // Answers from this size on take a slot; smaller ones go into the page as a script.
    static constexpr std::size_t threshold = 64 * 1024;
    // The engine reads a response 8 KiB per turn of the main loop, whatever its stream: parts
    // fetched side by side are read in the same turns. A big answer is cut into parts of at
    // least `part_min` bytes, `parts_max` at most.
    static constexpr std::size_t part_min = 1024 * 1024;
    static constexpr std::size_t parts_max = 16;
    // Where the page fetches a part: this path followed by the token.
    static constexpr std::string_view path_prefix = "/_answer/";

    AnswerSlots() = default;
    AnswerSlots(const AnswerSlots&) = delete;
    AnswerSlots& operator=(const AnswerSlots&) = delete;
    ~AnswerSlots() { clear(); }

    // Keeps the text (moved in, never copied) and answers the paths its parts are fetched
    // from, in the text's order, separated by spaces. Parts end on character boundaries, so
    // each one is UTF-8 text on its own.
    std::string put(std::string&& text);
    // The bytes of the part a request path names, taken out of the store: nothing for any other
    // path or a token already served. The text is wiped once the last reference to any of its
    // parts goes.
    GBytes* take(std::string_view path);
    // Forgets every part not yet served (the page that could fetch them has gone); a text none
    // of whose parts is still being read is wiped at once.
    void clear();
    // The parts waiting.
    std::size_t size() const { return slots_.size(); }

  private:
    struct Part {
        GBytes* text; // one reference to the whole text
        gsize offset;
        gsize length;
    };
    std::unordered_map<std::string, Part> slots_;
};

} // namespace tnv::shell
