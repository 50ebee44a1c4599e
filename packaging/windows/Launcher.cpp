// orlivant-start.exe: starts Orlivant in the user's own data folder, %LOCALAPPDATA%\orlivant, where
// the program opens Base.mdb (the Start-menu entry points here). On the first start of each user
// the folder gets a copy of the sample database installed beside the program; a Base.mdb that is
// already there is never replaced. The Windows counterpart of the Linux launcher (orlivant.in).
//
// Plain Win32, no C run-time start-up beyond MinGW's, no console window (linked with -mwindows).

#include <windows.h>
#include <shlobj.h>

#include <string>

namespace {

const wchar_t kTitle[] = L"orlivant";

// The folder of this launcher, with a trailing backslash.
std::wstring OwnFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// %LOCALAPPDATA%\orlivant, created when missing; empty when the shell names no such folder.
std::wstring DataFolder() {
    PWSTR local = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &local)))
        folder = std::wstring(local) + L"\\orlivant";
    CoTaskMemFree(local);
    if (!folder.empty() && !CreateDirectoryW(folder.c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
        return std::wstring();
    return folder;
}

// Copies the sample under a temporary name, then moves it in under the real name; the move does
// not replace a file, so a Base.mdb that another start put there in the meantime stays.
void Seed(const std::wstring& sample, const std::wstring& folder) {
    const std::wstring target = folder + L"\\Base.mdb";
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
        return;
    const std::wstring temporary =
        folder + L"\\.Base.mdb." + std::to_wstring(GetCurrentProcessId());
    // A failed copy is reported by the program itself: it says that Base.mdb is missing.
    if (CopyFileW(sample.c_str(), temporary.c_str(), FALSE))
        MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    DeleteFileW(temporary.c_str());
}

// What follows the launcher's own name on its command line, passed on as it stands.
const wchar_t* Arguments() {
    const wchar_t* line = GetCommandLineW();
    bool quoted = false;
    for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line)
        if (*line == L'"')
            quoted = !quoted;
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

int Fail(const std::wstring& what) {
    wchar_t* reason = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, GetLastError(), 0, reinterpret_cast<wchar_t*>(&reason), 0, nullptr);
    const std::wstring text = what + (reason ? L"\n" + std::wstring(reason) : std::wstring());
    LocalFree(reason);
    MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONERROR);
    return 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::wstring here = OwnFolder();
    const std::wstring program = here + L"orlivant.exe";
    const std::wstring folder = DataFolder();
    if (folder.empty())
        return Fail(L"Не удалось создать папку данных пользователя (%LOCALAPPDATA%\\orlivant).");
    Seed(here + L"Base.sample.mdb", folder);

    std::wstring commandLine = L"\"" + program + L"\"";
    if (*Arguments())
        commandLine += L" " + std::wstring(Arguments());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &startup, &process))
        return Fail(L"Не удалось запустить " + program + L".");
    CloseHandle(process.hThread);
    // The launcher ends with the program, with its exit code, as the Linux launcher's exec does.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return int(code);
}
