/* What the Windows tests need another process or a wide name for, run under Wine:
 *   hold PATH        opens PATH for reading and writing, sharing only reading, checks that a
 *                    second open for writing is refused, prints "held" and keeps the file
 *                    open until its standard input ends
 *   lock PATH        the same, sharing nothing
 *   surrogate SRC DIR  copies SRC to DIR\a<U+D800>b.dll (a name that is not valid UTF-16)
 *                    and prints "made" when the name reads back unchanged */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

static int hold(const wchar_t* path, DWORD share) {
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, share, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        printf("cannot open: %lu\n", GetLastError());
        return 1;
    }
    HANDLE writer = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, 0, NULL);
    if (writer != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) {
        printf("share mode not enforced\n");
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    char c;
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, NULL) && got) {}
    CloseHandle(h);
    return 0;
}

static int surrogate(const wchar_t* source, const wchar_t* dir) {
    wchar_t name[4096];
    swprintf(name, 4096, L"%ls\\a%lcb.dll", dir, (wchar_t)0xD800);
    if (!CopyFileW(source, name, FALSE)) {
        printf("cannot copy: %lu\n", GetLastError());
        return 1;
    }
    wchar_t pattern[4096];
    swprintf(pattern, 4096, L"%ls\\a*b.dll", dir);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) return 1;
    FindClose(search);
    const int same = found.cFileName[0] == L'a' && found.cFileName[1] == 0xD800 && found.cFileName[2] == L'b';
    printf(same ? "made\n" : "name changed\n");
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && wcscmp(argv[1], L"hold") == 0) return hold(argv[2], FILE_SHARE_READ);
    if (argc == 3 && wcscmp(argv[1], L"lock") == 0) return hold(argv[2], 0);
    if (argc == 4 && wcscmp(argv[1], L"surrogate") == 0) return surrogate(argv[2], argv[3]);
    fprintf(stderr, "usage: hold PATH | lock PATH | surrogate SRC DIR\n");
    return 2;
}
