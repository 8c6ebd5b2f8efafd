#include "cli/dispatch.h"

#include <cstdio>
#include <string_view>

#include "board/link.h"
#include "commands/handlers.h"
#include "platform/platform.h"

namespace {

// Fixed order; no two handlers share a keyword, so it decides only which
// handlers are asked before the right one.
constexpr Handler kDispatchChain[] = {
    HandleHotPlug,  HandlePower,    HandlePortSwitch, HandleReset,   HandleModeSetting,
    HandleCopyEdid, HandleReadEdid, HandleEdidSelect, HandleRestart,
};

constexpr const char* kUsage[] = {
    "\n Tessaroute Control Ver 1.5 \n",
    "\n Usage : Tessaroute <command> \n",
    "\n Port switch examples: \n",
    "\n Select ports:  1x1, 1x2, 2x1, 2x2, 2x3, 2x4, 3x3, 3x4, 4x3, 4x4\n\n",
    " Tessaroute.exe 2x1  <Input 2 routed to the output 1> \n",
    " Tessaroute.exe 2x3  <Input 2 routed to the output 3> \n",
    "\n Other commands :\n",
    " Hot Plug:  Tessaroute.exe <HPDx1> <HPDx2> <HPDx3> <HPDx4>  \n",
    " EDID Sel:  Tessaroute.exe <AutomixEDID> <FixedEDID> <CustomEDID>\n",
    " Advanced Audio: Tessaroute.exe <ADVAUDIO_ON> <ADVAUDIO_OFF>\n",
    " Reset HDMI:   Tessaroute.exe <RESTART_SOURCE> <RESTART_SINK>\n",
};

}  // namespace

std::span<const Handler> DispatchChain() { return kDispatchChain; }

void PrintUsage() {
  for (const char* line : kUsage) std::fputs(line, stdout);
}

namespace {

// Offers the keyword to the handlers in order; 0 when one took it.
int Dispatch(int argc, const char* const argv[]) {
  if (argc != 2) {
    PrintUsage();
    return 1;
  }
  const std::string_view keyword = argv[1];
  CreateLibraryLock();
  for (Handler handler : kDispatchChain) {
    if (handler(keyword) == 1) {
      DeleteLibraryLock();
      return 0;
    }
  }
  PrintUsage();
  DeleteLibraryLock();
  return 1;
}

}  // namespace

int RunCommandLine(int argc, const char* const argv[]) {
  platform::PrepareStandardStreams();
  const int status = Dispatch(argc, argv);
  // The status is all a script has: output that was lost must show in it.
  const bool printed = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  return printed ? status : 1;
}
