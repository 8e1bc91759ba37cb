#pragma once
// Checks of written PDF files with the external tools (qpdf, poppler) and a reader of the cross-reference
// table of the plain writer's files. Shared by the pdf and app_documents suites.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zelvaro/testing/testing.h"

namespace zv::pdftest {

// qpdf --check: exit 0 means no errors and no warnings.
inline void expect_qpdf_clean(const std::filesystem::path& file) {
  const auto r = zv::testing::run_command({"qpdf", "--check", file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Text of one page (1-based) or of the whole document (page 0), as UTF-8, in reading order.
inline std::string pdf_text(const std::filesystem::path& file, int page = 0) {
  std::vector<std::string> argv{"pdftotext", "-enc", "UTF-8"};
  if (page > 0) {
    argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
  }
  argv.insert(argv.end(), {file.string(), "-"});
  const auto r = zv::testing::run_command(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// The value of one "Key:   value" line of pdfinfo, trimmed.
inline std::string pdf_info(const std::filesystem::path& file, std::string_view key) {
  const auto r = zv::testing::run_command({"pdfinfo", file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string prefix = std::string(key) + ":";
  std::size_t pos = 0;
  while (pos < r.out.size()) {
    const std::size_t end = r.out.find('\n', pos);
    const std::string line = r.out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (line.rfind(prefix, 0) == 0) {
      const auto first = line.find_first_not_of(' ', prefix.size());
      return first == std::string::npos ? std::string() : line.substr(first);
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return {};
}

// A page rendered by pdftoppm as RGB pixels.
struct Raster {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Renders one page at `dpi` into a binary PPM and reads it back.
inline Raster render_page(const std::filesystem::path& file, int page, int dpi) {
  const auto prefix = file.parent_path() / ("render-" + std::to_string(page));
  const auto r = zv::testing::run_command({"pdftoppm", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l",
                                           std::to_string(page), "-singlefile", file.string(), prefix.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Raster out;
  const std::string ppm = zv::testing::read_text(prefix.string() + ".ppm");
  // "P6\n<w> <h>\n255\n" then the pixels.
  std::size_t pos = 0;
  auto token = [&]() {
    while (pos < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
    const std::size_t start = pos;
    while (pos < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[pos]))) ++pos;
    return ppm.substr(start, pos - start);
  };
  EXPECT_EQ(token(), "P6");
  const std::string w = token(), h = token(), max = token();
  std::from_chars(w.data(), w.data() + w.size(), out.width);
  std::from_chars(h.data(), h.data() + h.size(), out.height);
  ++pos;
  out.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(pos), ppm.end());
  EXPECT_EQ(out.rgb.size(), static_cast<std::size_t>(out.width) * out.height * 3);
  return out;
}

// Reads the plain writer's cross-reference table and checks that every entry is 20 bytes, that each offset
// points at "<n> 0 obj\n", and that startxref names the table. Returns the object offsets.
inline std::vector<std::size_t> check_xref(const std::string& doc) {
  std::vector<std::size_t> offsets;
  const auto sx = doc.rfind("startxref\n");
  EXPECT_NE(sx, std::string::npos);
  if (sx == std::string::npos) return offsets;
  std::size_t xref = 0;
  const auto nl = doc.find('\n', sx + 10);
  std::from_chars(doc.data() + sx + 10, doc.data() + nl, xref);
  EXPECT_EQ(doc.compare(xref, 5, "xref\n"), 0);
  std::size_t pos = xref + 5;
  const auto line_end = doc.find('\n', pos);
  const std::string head = doc.substr(pos, line_end - pos);
  std::size_t count = 0;
  std::from_chars(head.data() + 2, head.data() + head.size(), count);
  EXPECT_EQ(head.substr(0, 2), "0 ");
  pos = line_end + 1;
  EXPECT_EQ(doc.substr(pos, 20), "0000000000 65535 f \n");
  pos += 20;
  for (std::size_t i = 1; i < count; ++i) {
    const std::string entry = doc.substr(pos, 20);
    EXPECT_EQ(entry.substr(10), " 00000 n \n");
    std::size_t off = 0;
    std::from_chars(entry.data(), entry.data() + 10, off);
    const std::string header = std::to_string(i) + " 0 obj\n";
    EXPECT_EQ(doc.compare(off, header.size(), header), 0) << "object " << i << " at " << off;
    offsets.push_back(off);
    pos += 20;
  }
  EXPECT_EQ(doc.compare(pos, 8, "trailer\n"), 0);
  EXPECT_NE(doc.find("<< /Size " + std::to_string(count) + " /Root 1 0 R >>", pos), std::string::npos);
  EXPECT_TRUE(doc.size() >= 6 && doc.compare(doc.size() - 6, 6, "%%EOF\n") == 0);
  return offsets;
}

// The body of object n (between "n 0 obj\n" and "\nendobj").
inline std::string object_body(const std::string& doc, std::size_t n) {
  const auto offsets = check_xref(doc);
  if (n == 0 || n > offsets.size()) return {};
  const std::size_t start = offsets[n - 1] + std::to_string(n).size() + 7;
  const std::size_t end = doc.find("\nendobj\n", start);
  return doc.substr(start, end - start);
}

}  // namespace zv::pdftest
