/*
 * Runs the vorn executable on files in a temporary folder and reads the PNG output back. A PngDir
 * owns that folder for the length of a test; png_render writes a one-page job into it, runs it
 * through png_run and compares the picture with its reference, while render_pdf expects the PDF to
 * be there already. Failures are recorded without stopping the test.
 */
#include "e2e/png_e2e_util.h"

#include <filesystem>
#include <ostream>

namespace png_e2e {

// canonical gives an absolute path with symbolic links resolved.
PngDir::PngDir(const std::string& tag) : path(std::filesystem::canonical(vorn_test::make_temp_dir(tag)).string()) {}

PngDir::~PngDir() { std::filesystem::remove_all(path); }

std::string PngDir::add(const std::string& name, const std::string& text) const {
  vorn_test::write_file(path + "/" + name, text);
  return path + "/" + name;
}

bool PngDir::has(const std::string& name) const { return std::filesystem::exists(path + "/" + name); }

vorn_test::RunResult png_run(const PngDir& dir, const std::vector<std::string>& args) {
  const auto r = run_vorn(args, "", dir.path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("FAILED"), std::string::npos) << r.err;
  // Output is searched too, so an error reported beside exit code 0 still fails.
  for (const char* word : {"Error", "render error"})
    EXPECT_EQ((r.out + r.err).find(word), std::string::npos) << r.out << r.err;
  return r;
}

std::ostream& operator<<(std::ostream& o, const Px& p) {
  return o << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

PngPicture png_render(const PngDir& dir, const std::string& body, std::vector<std::string> extra) {
  const std::string file = dir.add("doc.ps", png_page(body));
  std::vector<std::string> args{"--device", "png"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file);
  const auto r = png_run(dir, args);
  auto pic = read_png(dir.path + "/doc-0001.png");
  EXPECT_TRUE(pic) << r.err;
  if (pic) expect_reference(*pic);
  // A missing picture has already failed above; the caller gets an empty one.
  return pic ? *pic : PngPicture{};
}

PdfRendering render_pdf(const PngDir& dir, const std::string& name, const std::vector<std::string>& extra) {
  std::vector<std::string> args{"--device", "png", "--dpi", "72"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(name + ".pdf");
  PdfRendering out{run_vorn(args, "", dir.path), std::nullopt};
  EXPECT_EQ(out.run.exit_code, 0) << name << ": " << out.run.err;
  // pic stays empty if nothing could be read, so callers check it first.
  out.pic = read_png(dir.path + "/" + name + ".png");
  EXPECT_TRUE(out.pic) << name << ": " << out.run.err;
  return out;
}

}  // namespace png_e2e
