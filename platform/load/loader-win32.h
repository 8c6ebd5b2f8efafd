// Windows: the folders a DLL is looked for in, the files it may be taken
// from, and why one did not load, in the system's words; shared by the
// program (platform-win32.cc) and the recorder (record/host-win32.cc).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/load/siusbxp.h"

namespace platform::win32 {

// Texts to and from the system's wide ones. The program's own texts are
// ASCII; a path or a variable may hold any character.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// The folder of a path: all before its last separator; empty when it has none.
std::wstring FolderOf(const std::wstring& path);
// The file a module was loaded from (nullptr: the program's own), of any
// length; empty when it cannot be told.
std::wstring ModulePath(HMODULE module);
// The system folder; empty when it cannot be told.
std::wstring SystemFolder();

// Opens `path` if it is a file on a disk; INVALID_HANDLE_VALUE otherwise,
// and *error: the system's error, or 0 for what is no file on a disk (a
// device, a pipe), which is let go of unread and unwritten.
HANDLE OpenOnDisk(const std::wstring& path, DWORD access, DWORD disposition, DWORD* error);

// "error N: the system's text for it", in English where the system has it,
// as the warnings are; `file` put where the text has a place for the file
// ("%1 is not a valid Win32 application.").
std::string ErrorText(unsigned long error, std::string_view file);
// Why the loader refused the bridge library found at `path` with `error`:
// its words, and a hint where the cause is one a user meets most: a DLL of
// the other bitness, a damaged one, or one whose own DLLs are missing.
std::string WhyNotLoadedFrom(unsigned long error, const std::wstring& path);
// "PATH is a loop of symbolic links" where the name leads back to itself,
// which the loader takes for no file at all; else empty.
std::string LoopAt(const std::wstring& path);
// The operation in `library`, by its ordinal; nullptr when it has none, and
// *why then says so, naming the library as `library` is called.
FARPROC FindByOrdinal(HMODULE library, std::string_view called, const siusbxp::Operation& operation,
                      std::string* why);

}  // namespace platform::win32
