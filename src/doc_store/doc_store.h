// The library store: the application database and its schema, the settings
// table, the library root, document files and comments, the system spaces.
// Other modules include this header (or the narrower ones it gathers).
#pragma once

#include "doc_store/app_db.h"
#include "doc_store/deferred_images.h"
#include "doc_store/doc_identities.h"
#include "doc_store/documents.h"
#include "doc_store/hooks.h"
#include "doc_store/library_root.h"
#include "doc_store/library_sources.h"
#include "doc_store/library_watcher.h"
#include "doc_store/listing.h"
#include "doc_store/owned_schemas.h"
#include "doc_store/paths.h"
#include "doc_store/previews.h"
#include "doc_store/recent_files.h"
#include "doc_store/schema.h"
#include "doc_store/settings.h"
#include "doc_store/startup.h"
#include "doc_store/system_vault.h"
