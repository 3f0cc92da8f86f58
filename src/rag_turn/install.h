// Start-up wiring of the assistant turn pipeline into the modules below it.
#pragma once

namespace kyv::vector_store {

// Installs the stream preview into the chat client's delta handling, and the
// clearing of host deliveries and of the IM send log into the request guard,
// and the roles' collaboration test and tool-server services into the turn.
void install_turn_hooks();

}  // namespace kyv::vector_store
