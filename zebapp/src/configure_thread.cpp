// The configuration thread: owner of the shared data buffer.
#include "configdata.h"
#include "zebconf.h"
#include "versions.h"
#include "workers.h"
#include "zeblog.h"
#include "zebstate.h"

namespace {
enum teConfState { CONF_START = 0, CONF_STATUS = 1, CONF_COMMANDS = 2 };

void MarkAlive() {
  if (!WorkerFrozen(WRK_CONFIGURE))
    nP_ConfigureWD.store(0);
}
} // namespace

void *P_Configure(void *) {
  // First thing, before any other thread touches the buffer.
  poConfigData = new CConfigData;
  if (!poConfigData->CreateConfigDataBuffer(true)) {
    PrintLogMsg(LOG_LEVEL_ERROR, "P_Configure: poConfigData not createtd");
    StopConfigure();
  } else {
    FillConfigData(); // every group, the versions and the system commands
    FillVersionsData();
    PrintDataOffset();
  }

  int nState = CONF_START;
  do {
    switch (nState) {
    case CONF_START:
      WorkerSleep(WRK_CONFIGURE, 500);
      SetStateBits(lZEBState, ZEB_STATE_READY);
      nState = CONF_STATUS;
      break;
    case CONF_STATUS:
      nState = CONF_COMMANDS;
      break;
    default:
      WorkerSleep(WRK_CONFIGURE, 100);
      nState = CONF_STATUS;
      break;
    }
    MarkAlive();
  } while (WorkerRunning(WRK_CONFIGURE));

  // Removes segment and semaphore (owner).
  CConfigData *po = poConfigData;
  poConfigData = nullptr;
  delete po;
  return nullptr;
}
