// ZIP archives made in tests (through libarchive's writer), and the small EPUB around a few
// content documents that most tests need.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <utility>
#include <vector>

namespace tarvo::core::epub::testing {

using Files = std::vector<std::pair<std::string, std::string>>;

inline std::string Zip(const Files& files) {
  size_t room = 1 << 20;
  for (const auto& f : files) room += f.first.size() + f.second.size() + 256;
  std::string out(room, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& [name, content] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

inline std::string Container(const std::string& fullPath = "OEBPS/content.opf") {
  return "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
         "<rootfile full-path=\"" + fullPath + "\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>";
}

// A package document whose manifest holds `items` (raw <item> elements) and whose spine lists
// `spine` ids; `spineAttrs` go on the spine element.
inline std::string Opf(const std::string& items, const std::vector<std::string>& spine,
                       const std::string& spineAttrs = "") {
  std::string refs;
  for (const auto& id : spine) refs += "<itemref idref=\"" + id + "\"/>";
  return "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
         "<metadata/><manifest>" + items + "</manifest><spine " + spineAttrs + ">" + refs +
         "</spine></package>";
}

inline std::string Xhtml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
         "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>T</title></head><body>" +
         body + "</body></html>";
}

// A book of content documents c1, c2, ... (in OEBPS/) in that spine order, plus `extra` files
// and manifest items.
inline std::string BookOf(const std::vector<std::string>& bodies, Files extra = {},
                          const std::string& extraItems = "", const std::string& spineAttrs = "") {
  Files files = {{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", Container()}};
  std::string items = extraItems;
  std::vector<std::string> spine;
  for (size_t i = 0; i < bodies.size(); ++i) {
    std::string id = "c" + std::to_string(i + 1);
    items += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
    spine.push_back(id);
    files.emplace_back("OEBPS/" + id + ".xhtml", Xhtml(bodies[i]));
  }
  files.emplace_back("OEBPS/content.opf", Opf(items, spine, spineAttrs));
  for (auto& f : extra) files.push_back(std::move(f));
  return Zip(files);
}

}  // namespace tarvo::core::epub::testing
