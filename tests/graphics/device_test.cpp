/*
 * Replays display lists into a device that writes down each drawing call as a word, then compares
 * the words with the expected sequence. The number given to a helper such as fill or clip becomes
 * the x of a MoveTo and comes back at the end of the word, so fill(4) shows up as "fill4" and
 * tells which element was played. This makes order, omissions and nesting visible in one
 * comparison. The last test leaves replay aside and checks the basic answers of NullDevice.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/device.h"
#include "graphics/display_list.h"

using namespace vorn_graphics;
using vorn_graphics::device::replay_to_device;
using E = DisplayElement;

namespace {

// Records every call as a short word (with the first coordinate of a path).
class Recorder : public OutputDevice {
 public:
  std::vector<std::string> calls;

  // Appends the x of a leading MoveTo, cut to an integer. An empty path, or one that starts with
  // another segment, leaves the bare word.
  static std::string tag(const char* what, const PsPath& p) {
    std::string s = what;
    if (!p.empty())
      if (const auto* m = std::get_if<vorn_geometry::MoveTo>(&p[0])) s += std::to_string(int(m->x));
    return s;
  }
  void fill_path(const PsPath& p, const FillParams&) override { calls.push_back(tag("fill", p)); }
  void stroke_path(const PsPath& p, const StrokeParams&) override { calls.push_back(tag("stroke", p)); }
  void clip_path(const PsPath& p, const ClipParams&) override { calls.push_back(tag("clip", p)); }
  void init_clip() override { calls.push_back("initclip"); }
  void erase_page() override { calls.push_back("erase"); }
  vorn_graphics::DeviceResult show_page() override { calls.push_back("showpage"); return {}; }
  // The byte count stands in for the data, which shows whether the samples arrived.
  void draw_image(std::span<const uint8_t> s, const ImageParams&) override {
    calls.push_back("image" + std::to_string(s.size()));
  }
  void paint_axial_shading(const AxialShadingParams&) override { calls.push_back("axial"); }
  void paint_radial_shading(const RadialShadingParams&) override { calls.push_back("radial"); }
  void paint_mesh_shading(const MeshShadingParams&) override { calls.push_back("mesh"); }
  void paint_patch_shading(const PatchShadingParams&) override { calls.push_back("patch"); }
  void paint_pattern_fill(const PatternFillParams&) override { calls.push_back("pattern"); }
  void set_trim_box(double, double, double, double) override { calls.push_back("trim"); }
  std::pair<uint32_t, uint32_t> page_size() const override { return {1, 1}; }
  // These three leave no word in calls, unlike show_page.
  vorn_graphics::DeviceResult replay_and_show(DisplayList, const std::string&) override { return {}; }
  vorn_graphics::DeviceResult finish() override { return {}; }
  vorn_graphics::DeviceResult finish_with_marks(const vorn_graphics::PdfMarkBuffer&) override { return {}; }
};

PsPath at(double x) { return PsPath{vorn_geometry::MoveTo{x, 0}}; }
E fill(double x) { return E::Fill{FillParams{}, at(x)}; }
E clip(double x) { return E::Clip{ClipParams{}, at(x)}; }

}  // namespace

TEST(Replay, EveryKindInListOrder) {
  DisplayList l;
  l.push(fill(1));
  l.push(E::Stroke{StrokeParams{}, at(2)});
  l.push(clip(3));
  l.push(E::InitClip{});
  l.push(E::Image{ImageParams{}, std::make_shared<const Bytes>(Bytes{1, 2, 3})});
  // An image without data still reaches the device, with an empty span, hence "image0".
  l.push(E::Image{ImageParams{}, nullptr});
  l.push(E::ErasePage{});
  l.push(E::AxialShading{});
  l.push(E::RadialShading{});
  l.push(E::MeshShading{});
  l.push(E::PatchShading{});
  E::PatternFill pf;
  pf.params.cell.push(fill(99));  // a cell is the device's business, not replay's
  l.push(std::move(pf));
  // Text makes no call of its own, so nothing stands between "pattern" and "fill4" in the result.
  l.push(E::Text{});
  // A group has no call of its own either: its content is played in place, at the group's position
  // in the list.
  E::Group g;
  g.content.push(fill(4));
  l.push(std::move(g));
  // Only the content of a soft-masked element is played. The mask would show as "fill5", which
  // must be missing.
  E::SoftMasked sm;
  sm.mask.push(fill(5));
  sm.content.push(fill(6));
  l.push(std::move(sm));
  // Shows that replay goes on with the outer list after the nested ones.
  l.push(fill(7));
  Recorder r;
  replay_to_device(l, r);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"fill1", "stroke2", "clip3", "initclip", "image3",
                                               "image0", "erase", "axial", "radial", "mesh", "patch",
                                               "pattern", "fill4", "fill6", "fill7"}));
}

// A clip set inside hidden content still holds for what is painted after it, so clip changes
// directly in that content are played while its painting is dropped. The clip inside the nested
// group is not direct, so "clip9" must not appear.
TEST(Replay, HiddenOptionalContentPlaysOnlyDirectClips) {
  E::Group inner;
  inner.content.push(clip(9));
  E::OptionalContent oc;
  // The false marks the content as hidden; the second half of the test uses true and expects the
  // fill to be played.
  oc.visibility = OcgVisibility::Single{1, false};
  oc.content.push(clip(1));
  oc.content.push(fill(2));
  oc.content.push(std::move(inner));
  oc.content.push(E::InitClip{});
  DisplayList l;
  l.push(std::move(oc));
  l.push(fill(3));
  Recorder r;
  replay_to_device(l, r);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"clip1", "initclip", "fill3"}));

  E::OptionalContent shown;
  shown.visibility = OcgVisibility::Membership{{1}, true, MembershipPolicy::AllOn};
  shown.content.push(fill(2));
  DisplayList l2;
  l2.push(std::move(shown));
  Recorder r2;
  replay_to_device(l2, r2);
  EXPECT_EQ(r2.calls, (std::vector<std::string>{"fill2"}));
}

// One recorder serves both replays, so the single check at the end covers the empty list and the
// list of text alone.
TEST(Replay, EmptyListAndTextMakeNoCalls) {
  Recorder r;
  replay_to_device(DisplayList{}, r);
  DisplayList t;
  t.push(E::Text{});
  replay_to_device(t, r);
  EXPECT_TRUE(r.calls.empty());
}

TEST(NullDevice, ReportsItsSizeAndAcceptsPages) {
  NullDevice d(612, 792);
  EXPECT_EQ(d.page_size(), (std::pair<uint32_t, uint32_t>{612, 792}));
  // Several pages in a row must be accepted, each with a list of its own because the call takes it
  // over.
  for (int i = 0; i < 3; ++i) {
    DisplayList l;
    l.push(fill(i));
    EXPECT_TRUE(d.replay_and_show(std::move(l), "ignored.png").has_value());
  }
  EXPECT_TRUE(d.show_page().has_value());
  EXPECT_TRUE(d.finish().has_value());
  // Goes through the base class on purpose: as_any has to lead a caller that holds only an
  // OutputDevice back to the concrete type.
  OutputDevice& base = d;
  EXPECT_NE(dynamic_cast<NullDevice*>(base.as_any()), nullptr);
}
