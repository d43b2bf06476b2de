// PDF files the page made (save_pdf_bytes), written where the user chose in the save dialog.
#include "../error_texts.hpp"
#include "../files.hpp"
#include "commands.hpp"

#include <filesystem>
#include <vector>

namespace tnv {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kWriteError = "Erreur d'écriture: ";

CommandResult save_pdf_bytes(Context& ctx, const Args& a) {
    {
        auto s = ctx.state.acquire();
        if (auto ok = require_session(*s, kSessionNotOpen); !ok) return std::unexpected(ok.error());
    }
    const Bytes bytes = a.bytes("bytes");
    if (bytes.empty()) return fail("Contenu PDF vide");
    const fs::path path = a.text("path");
    if (auto ok = check_output_path(path); !ok) return fail(kWriteError, ok.error());
    // The page may write only where the user chose, in this process's save dialog.
    if (!ctx.app.save_path_granted(path))
        return fail(kWriteError, "chemin non choisi dans la boîte de dialogue d'enregistrement");
    if (auto w = write_file_atomic(path, bytes); !w) return fail(kWriteError, w.error());
    return json(nullptr);
}

} // namespace

void add_pdf_commands(CommandList& c) {
    using enum ArgType;
    c.add("save_pdf_bytes", {{"path", Text}, {"bytes", Bytes}}, save_pdf_bytes);
}

} // namespace tnv
