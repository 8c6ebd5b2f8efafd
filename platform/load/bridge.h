// What the per-OS platform files tell the shared bridge binding: how the
// bridge library is opened and how one of its operations is found in it.
// The library itself is declared in siusbxp.h; loading it once per run and
// the forwarders are in bridge.cc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/load/siusbxp.h"

namespace platform::bridge {

// A function of any type, as the loader hands it out.
using AnyFunction = void (*)();

// nullptr when the library cannot be loaded; *why then says why, as the
// system words it, or as a library in front of the real one does (below).
// A loader that crashes on the library ends the run with the load's warning,
// "the library file is damaged or was changed while loading" and status 1.
void* OpenLibrary(std::string* why);
// nullptr when the library lacks the operation; *why then names it.
AnyFunction FindOperation(void* library, const siusbxp::Operation& operation, std::string* why);
// The function the library exports under `name`; nullptr when it has none.
AnyFunction FindNamed(void* library, const char* name);
void CloseLibrary(void* library);

// The recorder (record/) is a library in front of the real one. It does
// nothing while the system loads it, under the loader's lock: the function
// it exports under this name (a FrontStart), called once it is loaded, loads the real
// library and returns why it has none to hand the calls on to (a text with
// its NUL within kMaxFrontReason bytes), or null when it has one with all
// the operations.
inline constexpr const char* kFrontStartName = "TessarouteRecorderStart";
inline constexpr std::size_t kMaxFrontReason = 1024;
using FrontStart = const char* SIUSBXP_CALL();

// Called by OpenLibrary on the library it loaded: false, and *why in the
// front library's words, when it is one that has no real library.
bool StartFront(void* library, std::string* why);

// The longest reason a failed load gives, so that it stays one short line
// whatever path or text the system hands back.
inline constexpr std::size_t kMaxReason = 400;

// A reason as one line of printable ASCII: control characters, DEL and bytes
// beyond ASCII (a path may hold any) as \xNN, and cut to kMaxReason with
// "..." at the end.
std::string OneLine(std::string_view text);

}  // namespace platform::bridge
