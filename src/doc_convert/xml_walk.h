// Iterative document-order walk over a libxml2 tree: documents can nest
// deeper than the stack would allow a recursive one.
#pragma once

#include <libxml/tree.h>

namespace kyv::doc_convert {

// Visits `root`'s descendants in document order; `enter` returns whether to
// descend, `leave` runs after a descended node's children.
template <class Enter, class Leave>
void walk(xmlNode* root, Enter enter, Leave leave) {
  xmlNode* n = root->children;
  while (n) {
    bool descend = enter(n);
    if (descend && n->children) {
      n = n->children;
      continue;
    }
    if (descend) leave(n);
    while (n) {
      if (n->next) {
        n = n->next;
        break;
      }
      n = n->parent;
      if (n == root || !n) {
        n = nullptr;
        break;
      }
      leave(n);
    }
  }
}

}  // namespace kyv::doc_convert
