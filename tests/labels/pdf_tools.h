#pragma once
// External checks of written PDFs: qpdf structure check, page count and size, text, fonts and the QR codes
// of every page as a scanner reads them from a rendered page.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "zelvaro/testing/testing.h"

namespace zv::labels::testing {

namespace stdfs = std::filesystem;

inline std::string run_ok(const std::vector<std::string>& argv) {
  auto r = zv::testing::run_command(argv);
  EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err << r.out;
  return r.out;
}

inline void expect_qpdf_ok(const stdfs::path& pdf) {
  auto r = zv::testing::run_command({"qpdf", "--check", pdf.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

inline std::string pdfinfo_field(const stdfs::path& pdf, const std::string& field) {
  const std::string out = run_ok({"pdfinfo", pdf.string()});
  const auto at = out.find(field + ":");
  if (at == std::string::npos) return {};
  auto line = out.substr(at + field.size() + 1, out.find('\n', at) - at - field.size() - 1);
  return line.substr(line.find_first_not_of(' '));
}

// Page count as qpdf reads it (pdfinfo refuses a document without pages).
inline int pdf_pages(const stdfs::path& pdf) {
  const std::string out = run_ok({"qpdf", "--show-npages", pdf.string()});
  return out.empty() ? -1 : std::stoi(out);
}

inline std::string pdf_text(const stdfs::path& pdf) { return run_ok({"pdftotext", pdf.string(), "-"}); }

inline std::string pdf_fonts(const stdfs::path& pdf) { return run_ok({"pdffonts", pdf.string()}); }

// Number of fonts pdffonts lists and how many of them are embedded (its "emb" column).
inline std::pair<int, int> embedded_fonts(const stdfs::path& pdf) {
  const std::string out = pdf_fonts(pdf);
  int fonts = 0, embedded = 0;
  bool table = false;
  std::size_t start = 0;
  while (start < out.size()) {
    const auto end = std::min(out.find('\n', start), out.size());
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line.rfind("---", 0) == 0) {
      table = true;
      continue;
    }
    if (!table || line.empty()) continue;
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      const std::size_t b = i;
      while (i < line.size() && line[i] != ' ') ++i;
      if (i > b) tokens.push_back(line.substr(b, i - b));
    }
    if (tokens.size() < 6) continue;
    ++fonts;
    embedded += tokens[tokens.size() - 5] == "yes";
  }
  return {fonts, embedded};
}

// The QR payloads of one zbarimg run, page by page; a page whose codes are not all plain ASCII (zbarimg's XML
// gives those in a form of its own) is read again alone, as raw text.
inline std::vector<std::string> zbar_raw_codes(const stdfs::path& page) {
  const auto r = zv::testing::run_command({"zbarimg", "--raw", "-q", "-Sdisable", "-Sqrcode.enable", page.string()});
  std::vector<std::string> codes;
  std::string cur;
  for (char ch : r.out) {
    if (ch == '\n') {
      codes.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) codes.push_back(cur);
  return codes;
}

// The QR payloads of every page, in page order; within a page sorted. The pages are rendered in grey, as a
// scanner sees them, and one zbarimg run reads them all (its XML lists each page, with its codes or none).
inline std::vector<std::vector<std::string>> qr_payloads(const stdfs::path& pdf, const stdfs::path& work,
                                                         int dpi = 300) {
  stdfs::create_directories(work);
  run_ok({"pdftoppm", "-r", std::to_string(dpi), "-gray", pdf.string(), (work / "page").string()});
  std::vector<stdfs::path> pages;
  for (const auto& e : stdfs::directory_iterator(work)) {
    if (e.path().extension() == ".pgm") pages.push_back(e.path());
  }
  std::sort(pages.begin(), pages.end());
  if (pages.empty()) return {};
  std::vector<std::string> argv{"zbarimg", "--xml", "-q", "-Sdisable", "-Sqrcode.enable"};
  for (const auto& page : pages) argv.push_back(page.string());
  const auto r = zv::testing::run_command(argv);
  // 4: some page holds no code, which the caller sees in that page's list.
  EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 4) << "zbarimg: " << r.exit_code << " " << r.err;
  std::vector<std::vector<std::string>> out;
  const std::string& xml = r.out;
  const std::string source = "<source ", text = "<data><![CDATA[", text_end = "]]></data>";
  for (auto at = xml.find(source); at != std::string::npos && out.size() < pages.size();) {
    const auto next = xml.find(source, at + source.size());
    const auto end = next == std::string::npos ? xml.size() : next;
    std::vector<std::string> codes;
    bool plain = true;
    for (auto d = xml.find("<data", at); d < end; d = xml.find("<data", d + 1)) {
      if (xml.compare(d, text.size(), text) != 0) {
        plain = false;
        break;
      }
      const auto from = d + text.size();
      codes.push_back(xml.substr(from, xml.find(text_end, from) - from));
    }
    if (!plain) codes = zbar_raw_codes(pages[out.size()]);
    std::sort(codes.begin(), codes.end());
    out.push_back(codes);
    at = next;
  }
  EXPECT_EQ(out.size(), pages.size()) << xml;
  return out;
}

// One page rendered by pdftoppm in grey, one byte per pixel, rows from the top.
struct GreyRender {
  int width = 0, height = 0;
  std::string pixels;
};

inline GreyRender render_grey(const stdfs::path& pdf, int page, int dpi) {
  const auto prefix = pdf.parent_path() / (pdf.stem().string() + "-grey-" + std::to_string(page));
  run_ok({"pdftoppm", "-gray", "-r", std::to_string(dpi), "-f", std::to_string(page), "-l", std::to_string(page),
          "-singlefile", pdf.string(), prefix.string()});
  const std::string pgm = zv::testing::read_text(prefix.string() + ".pgm");
  // "P5\n<w> <h>\n255\n" then the pixels.
  GreyRender out;
  std::size_t pos = 3;
  out.width = std::stoi(pgm.substr(pos));
  pos = pgm.find(' ', pos) + 1;
  out.height = std::stoi(pgm.substr(pos));
  pos = pgm.find('\n', pgm.find('\n', pos) + 1) + 1;
  out.pixels = pgm.substr(pos);
  EXPECT_EQ(out.pixels.size(), static_cast<std::size_t>(out.width) * out.height);
  return out;
}

#define ZV_REQUIRE_PDF_TOOLS()  \
  ZV_REQUIRE_TOOL("qpdf");      \
  ZV_REQUIRE_TOOL("pdfinfo");   \
  ZV_REQUIRE_TOOL("pdftotext"); \
  ZV_REQUIRE_TOOL("pdffonts");  \
  ZV_REQUIRE_TOOL("pdftoppm");  \
  ZV_REQUIRE_TOOL("zbarimg")

inline stdfs::path label_font_file() { return zv::testing::source_dir() / "assets" / "fonts" / "label-font.ttf"; }

}  // namespace zv::labels::testing
