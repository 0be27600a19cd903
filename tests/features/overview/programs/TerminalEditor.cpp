// A program that holds typed text in a terminal, as an editor run there
// does: it writes its pid to a marker file once it runs, and saves its text
// to a file only when the person saves (SIGUSR1 here). A SIGTERM ends it with
// the text unsaved, as it ends a terminal editor.
//
//   tw_terminal_editor MARKER SAVED-FILE TEXT

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {
volatile sig_atomic_t saveRequested = 0;
void onSave(int) { saveRequested = 1; }

// Written beside the file and renamed, so a reader never sees a part.
bool writeWhole(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return written && ::rename(temporary.c_str(), path.c_str()) == 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "[terminal-editor] usage: MARKER SAVED-FILE TEXT\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = onSave;
    ::sigaction(SIGUSR1, &action, nullptr);
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &blocked, &waiting);
    sigdelset(&waiting, SIGUSR1);
    const std::string text = argv[3];
    std::printf("%s", text.c_str());
    std::fflush(stdout);
    if (!writeWhole(argv[1], std::to_string(::getpid()) + "\n"))
        return 1;
    for (;;) {
        while (!saveRequested)
            ::sigsuspend(&waiting);
        saveRequested = 0;
        writeWhole(argv[2], text);
    }
}
