#include "rag_turn/install.h"

#include "ai_client/hooks.h"
#include "rag_host_delivery/rag_host_delivery.h"
#include "rag_outbound_log/rag_outbound_log.h"
#include "rag_stream_preview/rag_stream_preview.h"
#include "shell_common/request_hooks.h"

namespace kyv::vector_store {

void install_turn_hooks() {
  ai_client::hooks::set_stream_preview(&rag_stream_preview::emit_if_registered);
  request_hooks::set_clear_host_delivery(&rag_host_delivery::clear_host_delivery);
  request_hooks::set_clear_outbound_log(&rag_outbound_log::clear);
}

}  // namespace kyv::vector_store
