// The usual set-up of a command test: a temporary data folder, the headless
// shell, the managed states and a command router, served over the loopback
// IPC transport. A fixture derives from it, registers its commands on
// `router` and calls `start_loopback()`.
//
// Header only, like loopback_ipc.h: the test programs that include it link
// the router, the shell and the transport.
#pragma once

#include <gtest/gtest.h>

#include "commands/router.h"
#include "core/managed_state.h"
#include "doc_store/app_db.h"
#include "platform/headless_shell.h"
#include "support/loopback_ipc.h"
#include "support/temp_env.h"

namespace kyv::testing {

class RouterOverLoopback : public ::testing::Test {
 protected:
  void start_loopback() {
    auto started = loopback.start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override { loopback.stop(); }

  doc_store::AppHandle app() { return {&shell, &states}; }

  TempEnv env;
  platform::HeadlessShell shell{env.root()};
  ManagedStates states;
  commands::Router router{&shell, &states};
  LoopbackIpc loopback{router, shell};
};

}  // namespace kyv::testing
