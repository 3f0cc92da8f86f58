#include "library_fs/hooks.h"

#include "core/hooks.h"

namespace kyv::agent::library_fs {

LibraryFsHooks hooks() { return hook_slots<LibraryFsHooks>().get(); }

void update_hooks(const std::function<void(LibraryFsHooks&)>& edit) { hook_slots<LibraryFsHooks>().update(edit); }

}  // namespace kyv::agent::library_fs
