// Shared pieces of the zip-based format readers: XML parts parsed safely,
// tree walking without recursion, package paths and embedded assets.
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/zip_reader.h"
#include "doc_convert/reader.h"
#include "doc_convert/xml_walk.h"

namespace kyv::doc_convert::reader::package {

inline constexpr std::size_t kMaxXmlPart = 67108864;

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using XmlDoc = std::unique_ptr<xmlDoc, DocFree>;

// Parsed without DTD loading, entity substitution or network; nesting stops
// at libxml2's 256 levels. Errors: "XML part {} is larger than 67108864
// bytes", "XML part {} cannot be read: {}".
Result<XmlDoc> parse_xml(std::string_view bytes, std::string_view part);
// A member read and parsed; a missing member is "missing part {}".
Result<XmlDoc> read_xml(zip::Reader& zip, std::string_view part);

bool is(const xmlNode* n, std::string_view local);
std::string_view local(const xmlNode* n);
// Attribute by local name in any namespace ("" when absent).
std::string attr(const xmlNode* n, std::string_view local);
// Attribute in the office relationships namespace (r:id, r:embed, r:link).
std::string rel_attr(const xmlNode* n, std::string_view local);
xmlNode* child(const xmlNode* n, std::string_view local);
std::vector<xmlNode*> children(const xmlNode* n, std::string_view local);
// Text of every descendant text node, in order (iterative).
std::string text_content(const xmlNode* n);

// A target resolved against a folder inside the archive; nothing when it has
// a scheme, is absolute, or climbs above the root.
std::optional<std::string> resolve(std::string_view base_dir, std::string_view target);
std::string dir_of(std::string_view part);

struct Relationship {
  std::string target;
  bool external = false;
};
// The relationships of a part (its "_rels/<name>.rels"); empty when absent.
std::map<std::string, Relationship> relationships(zip::Reader& zip, std::string_view part);

// Media types by part name and extension.
class MediaTypes {
 public:
  void set_default(std::string ext, std::string type) { defaults_[std::move(ext)] = std::move(type); }
  void set_override(std::string part, std::string type) { overrides_[std::move(part)] = std::move(type); }
  std::string of(std::string_view part) const;

 private:
  std::map<std::string, std::string> defaults_, overrides_;
};
MediaTypes content_types(zip::Reader& zip);

// Embedded pictures: ids in order of first appearance, each member once.
class Assets {
 public:
  Assets(zip::Reader& zip, const MediaTypes& types) : zip_(zip), types_(types) {}
  // Adds the member (when it exists and reads); the error of a read that
  // hits a limit ends the document.
  Result<void> add(const std::string& member);
  std::vector<EmbeddedAsset> take() { return std::move(list_); }

 private:
  zip::Reader& zip_;
  const MediaTypes& types_;
  std::map<std::string, uint64_t> ids_;
  std::vector<EmbeddedAsset> list_;
};

// Sheets. The last row and column a sheet may have (0-based); cells beyond
// them are passed over.
inline constexpr uint32_t kMaxSheetRow = 1048575;
inline constexpr uint32_t kMaxSheetColumn = 16383;
// A sheet's cells as the file gives them: row, column (0-based) and the
// cell's text (empty texts are passed over).
using CellSink = std::function<void(uint32_t row, uint32_t col, std::string_view text)>;
// Feeds every cell of one sheet to the sink; may run more than once.
using CellSource = std::function<Result<void>(const CellSink&)>;
// "## {name}" and the table from A1 to the last non-empty cell, written row
// by row, bounded by the output cap as it goes ("converted text exceeds
// 67108864 bytes" as soon as it cannot fit). The source runs twice.
Result<void> write_sheet(Out& out, const std::string& name, const CellSource& cells);
// The same from cells already held: row → column → cell text.
using Cells = std::map<uint32_t, std::map<uint32_t, std::string>>;
void write_sheet(Out& out, const std::string& name, const Cells& cells);
// (sheet name, part) in workbook order, from a workbook part and its relationships.
std::vector<std::pair<std::string, std::string>> workbook_sheets(zip::Reader& zip, const char* workbook_part);

Result<Document> read_docx(zip::Reader& zip);
Result<Document> read_pptx(zip::Reader& zip);
Result<Document> read_xlsx(zip::Reader& zip);
Result<Document> read_xlsb(zip::Reader& zip);
Result<Document> read_opendocument(zip::Reader& zip, Format format);
Result<Document> read_epub(zip::Reader& zip);

}  // namespace kyv::doc_convert::reader::package
