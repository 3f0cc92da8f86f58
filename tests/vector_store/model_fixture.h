// An app database whose AI settings name one endpoint: a fake model server
// the test can script.
#pragma once

#include "../ai_config/fixture.h"
#include "doc_store/settings.h"
#include "fixture.h"
#include "support/fake_model_server.h"

namespace kyv::vector_store::testing {

class ModelIndexDbTest : public IndexDbTest {
 protected:
  void SetUp() override {
    IndexDbTest::SetUp();
    auto r = doc_store::config_set(app_, ai_config::kAiConfigKey,
                                   ai_config::ai_config_to_text(ai_config::testing::one_endpoint_config(server_.base_url())));
    ASSERT_TRUE(r) << r.error();
  }
  kyv::testing::FakeModelServer server_;
};

}  // namespace kyv::vector_store::testing
