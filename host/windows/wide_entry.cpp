// The entry of the Windows programs: the command line as Windows holds it
// (UTF-16), handed to the program's own entry as UTF-8. Each program's main
// is compiled as utf8_main in the Windows build (host/windows/build.cmake).
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "wide_names.h"

int utf8_main(int argc, char** argv);

int wmain(int, wchar_t**)
{
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide == nullptr) {
        std::fputs("the command line cannot be read\n", stderr);
        return 2;
    }
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) args.push_back(win_host::utf8_of(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    win_host::console_utf8(true);
    int status = utf8_main(n, argv.data());
    win_host::console_utf8(false);
    return status;
}
