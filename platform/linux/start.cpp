// Linux: the run time's start-up, which calls the installer's entry.
#include "platform_api.h"

#include <fcntl.h>
#include <libintl.h>
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include "command_line.h"
#include "../../installer/install_main.h"

// A standard descriptor the program was started without (`>&-`) is held
// by /dev/null, opened the other way round, so that no file the installer
// opens takes its number: a write to it still fails (EBADF), as to a
// closed one, and is reported.
static void HoldClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd)
            return;
}

int main(int argc, char **argv)
{
    HoldClosedStandardDescriptors();
    // A write to a pipe whose reader has gone fails with EPIPE, which the
    // report's own path turns into a line on standard error and status 2,
    // instead of ending the program silently.
    signal(SIGPIPE, SIG_IGN);
    // A write past the file-size limit (ulimit -f) fails with EFBIG, which
    // is reported as a failed copy, instead of ending the program silently
    // with its other files not moved.
    signal(SIGXFSZ, SIG_IGN);
    // The system's messages for the reasons in the report, in the user's
    // language; nothing else depends on the locale. The C library gives a
    // translation in the character set of LC_CTYPE, which stays "C" (ASCII,
    // every other letter a '?'), so it is asked for UTF-8, the program's
    // text everywhere, instead.
    setlocale(LC_MESSAGES, "");
    bind_textdomain_codeset("libc", "UTF-8");
    char *arguments = SetCommandLine(argc, argv);
    return InstallMain(nullptr, nullptr, arguments, SW_SHOWDEFAULT);
}
