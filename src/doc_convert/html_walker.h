// The HTML-to-Markdown walker over a libxml2 tree, shared by HTML pages and
// e-book chapters. Walks iteratively, so the depth of the tree never reaches
// the call stack.
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <string_view>

#include "doc_convert/reader.h"

namespace kyv::doc_convert::html {

struct WalkOptions {
  // True: images as ![alt](src). False: only the alternative text.
  bool image_links = true;
  // Called with the src of every image (e-books collect assets through it).
  std::function<void(std::string_view src)> on_image;
};

// Writes the Markdown of the children of `root`. Throws reader::ReaderFailure
// for a tree nested deeper than 256 elements or text over the output bound.
void write_markdown(xmlNode* root, reader::Out& out, const WalkOptions& options);

// Deepest element nesting below `root` (iterative).
std::size_t element_depth(xmlNode* root);

}  // namespace kyv::doc_convert::html
