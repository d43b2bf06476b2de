// A process that runs one file-writing command on its own data folder and stops for good at
// the moment the command's new file beside the target holds the content, before that file is
// flushed: the parent test kills it there with SIGKILL, as a crash or a power cut would.
//
//   tnv-save-child ROOT COMMAND TARGET [named]
//
// COMMAND is save_pdf_bytes, export_local_backup or export_json_with_dialog (whose save dialog
// answers TARGET). With "named", the target's folder refuses files without a name, as some
// file systems do. The line "paused" on the standard output says the moment has come.
#include "support.hpp"

#include "lib/commands/commands.hpp"
#include "migration/database.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::string watched; // the target's folder, with a final "/"
bool refuse_unnamed = false;

bool in_watched_folder(int fd) {
    char buf[4096];
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(self.c_str(), buf, sizeof buf);
    return n > 0 && std::string_view(buf, static_cast<std::size_t>(n)).starts_with(watched);
}

} // namespace

// The calls of the file layer, seen first here: the program's own definitions take the place of
// the C library's.
extern "C" int fsync(int fd) {
    if (!watched.empty() && in_watched_folder(fd)) {
        static const char line[] = "paused\n";
        (void)!::write(1, line, sizeof line - 1);
        for (;;)
            ::pause();
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    if (refuse_unnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, dirfd, path, flags, mode));
}

int main(int argc, char** argv) {
    using namespace tnv;
    using nlohmann::json;
    if (argc < 4) return 2;
    const std::filesystem::path root = argv[1], target = argv[3];
    const std::string command = argv[2];
    refuse_unnamed = argc > 4 && std::string_view(argv[4]) == "named";

    test::TestPlatform plat(root);
    install_platform(&plat);
    auto set = setup_app();
    if (!set) return 2;
    Key32 key;
    set->state->acquire()->open_session(key);
    test::TestApp app;
    app.save_answers.push_back(target);
    app.grant_save_path(target);
    Dispatcher disp(*set->state, app, command_table(), 2);

    // Content that does not compress, so that the file written is 2 MiB whatever the command.
    constexpr std::size_t kSize = std::size_t{2} << 20;
    std::string noise(kSize, '\0');
    plat.random_bytes(std::span(reinterpret_cast<std::uint8_t*>(noise.data()), noise.size()));
    json args;
    if (command == "save_pdf_bytes") {
        json bytes = json::array();
        for (unsigned char c : noise)
            bytes.push_back(c);
        args = {{"path", target.string()}, {"bytes", std::move(bytes)}};
    } else if (command == "export_local_backup") {
        auto s = set->state->acquire();
        auto st = db::Statement::prepare(
            s->db, "INSERT INTO patients (id, data, ts) VALUES ('p1', randomblob(?1), 1)");
        if (!st || !st->bind_int64(1, static_cast<std::int64_t>(kSize)) || !st->run()) return 2;
        args = {{"path", target.string()}};
    } else if (command == "export_json_with_dialog") {
        std::string note;
        for (unsigned char c : noise.substr(0, kSize / 2))
            note += "0123456789abcdef"[c & 15];
        auto saved = disp.call("save_patient_data",
                               {{"patient", {{"id", "p1"}, {"nom", "Benali"}, {"notes", note}}}});
        if (!saved) return 2;
        args = json::object();
    } else {
        return 2;
    }

    watched = target.parent_path().string() + "/";
    auto r = disp.call(command, std::move(args));
    // The command was to stop in the middle; getting here is the test's failure.
    std::printf("answered %s\n", r ? r->dump().c_str() : r.error().c_str());
    return 3;
}
