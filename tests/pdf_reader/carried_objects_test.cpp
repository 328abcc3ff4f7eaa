// Objects copied out of a file for a device that writes PDF: what a copy
// keeps of an image and of what it refers to, the data as stored, and the
// objects that cannot cross.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/carried_object.h"
#include "pdf_reader/carried_objects.h"
#include "pdf_reader/test_doc.h"

namespace carried_objects_test {
namespace {

using vorn_graphics::CarriedGraph;
using vorn_graphics::CarriedValue;
using vorn_pdf_reader::CarryStore;
using vorn_test::TestDoc;
namespace carried_objects = vorn_pdf_reader::carried_objects;

std::string text(const vorn_graphics::Bytes& b) { return std::string(b.begin(), b.end()); }

// The keys of a dictionary value, in order.
std::vector<std::string> keys(const CarriedValue& v) {
  std::vector<std::string> out;
  if (const auto* d = std::get_if<CarriedValue::Dict>(&v.v))
    for (const auto& [key, value] : *d) out.push_back(text(key));
  return out;
}

const CarriedValue* entry(const CarriedValue& v, std::string_view key) {
  if (const auto* d = std::get_if<CarriedValue::Dict>(&v.v))
    for (const auto& [k, value] : *d)
      if (text(k) == key) return &value;
  return nullptr;
}

std::string name_of(const CarriedValue* v) {
  const auto* n = v ? std::get_if<CarriedValue::Name>(&v->v) : nullptr;
  return n ? text(n->bytes) : "";
}

TEST(CarriedObjects, AnImageKeepsWhatDrawsItAndItsDataAsStored) {
  TestDoc doc;
  // The image refers to its soft mask, which refers back to it, and to
  // a colour space of its own; the metadata and structure entries stay
  // behind, and the abbreviated filter name is spelt out.
  doc.stream(1,
             "/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace 3 0 R /SMask 2 0 R "
             "/Filter /DCT /Metadata 4 0 R /StructParent 7 /Name /Im1",
             "jpeg bytes");
  doc.stream(2, "/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray "
                "/SMask 1 0 R /Filter /AHx", "414243>");
  doc.object(3, "[/ICCBased 5 0 R]");
  doc.stream(4, "/Type /Metadata /Subtype /XML", "<x/>");
  doc.stream(5, "/N 3 /Alternate /DeviceRGB", "profile");
  CarryStore store;
  const auto graph = carried_objects::carry(doc.resolver(), TestDoc::ref(1), carried_objects::Role::Image, store);
  ASSERT_TRUE(graph) << graph.error().message();
  const CarriedGraph& g = **graph;
  ASSERT_EQ(g.objects.size(), 4u);  // the image, its mask, the space and the profile; no metadata
  const auto& image = g.objects[0];
  EXPECT_EQ(keys(image.value), (std::vector<std::string>{"Type", "Subtype", "Width", "Height", "BitsPerComponent",
                                                         "ColorSpace", "SMask", "Filter"}));
  EXPECT_EQ(name_of(entry(image.value, "Filter")), "DCTDecode");
  ASSERT_TRUE(image.data && *image.data);
  EXPECT_EQ(text(**image.data), "jpeg bytes");
  ASSERT_TRUE(image.source);
  EXPECT_EQ(image.source->number, 1u);
  EXPECT_EQ(image.source->document, store.document);
  // The mask's text encoding is undone; its reference back to the image
  // is the image's index.
  const auto* mask_ref = std::get_if<CarriedValue::Ref>(&entry(image.value, "SMask")->v);
  ASSERT_TRUE(mask_ref);
  const auto& mask = g.objects[mask_ref->index];
  EXPECT_EQ(text(**mask.data), "ABC");
  EXPECT_EQ(entry(mask.value, "Filter"), nullptr);
  const auto* back = std::get_if<CarriedValue::Ref>(&entry(mask.value, "SMask")->v);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->index, 0u);
  // Whatever else an object holds crosses whole.
  const auto* space_ref = std::get_if<CarriedValue::Ref>(&entry(image.value, "ColorSpace")->v);
  ASSERT_TRUE(space_ref);
  const auto* space = std::get_if<CarriedValue::Array>(&g.objects[space_ref->index].value.v);
  ASSERT_TRUE(space && space->size() == 2);
  const auto* profile_ref = std::get_if<CarriedValue::Ref>(&(*space)[1].v);
  ASSERT_TRUE(profile_ref);
  EXPECT_EQ(keys(g.objects[profile_ref->index].value), (std::vector<std::string>{"N", "Alternate"}));
  // A second copy shares the first one's stream data.
  const auto again = carried_objects::carry(doc.resolver(), TestDoc::ref(1), carried_objects::Role::Image, store);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->objects[0].data->get(), image.data->get());
}

TEST(CarriedObjects, WhatCannotCrossSaysWhy) {
  struct Case {
    const char* what;
    std::string dict;
    std::string data;
    std::string why;
  };
  const std::string image = "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 ";
  const std::vector<Case> cases = {
      {"data in another file", image + "/ColorSpace /DeviceGray /F (data.bin)", "x", "another file"},
      {"a filter the reader does not know", image + "/ColorSpace /DeviceGray /Filter /Crypt", "x",
       "unsupported filter"},
      {"a reference to nothing", image + "/ColorSpace 40 0 R", "x", "not found"},
      {"values nested too deep",
       image + "/ColorSpace /DeviceGray /Decode " + std::string(40, '[') + std::string(40, ']'), "x", "too deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDoc doc;
    doc.stream(1, c.dict, c.data);
    CarryStore store;
    const auto graph = carried_objects::carry(doc.resolver(), TestDoc::ref(1), carried_objects::Role::Image, store);
    ASSERT_FALSE(graph);
    EXPECT_NE(graph.error().message().find(c.why), std::string::npos) << graph.error().message();
    // The verdict keeps the reason for the object's later uses.
    const auto v = carried_objects::verdict(doc.resolver(), TestDoc::ref(1), carried_objects::Role::Image, store);
    EXPECT_FALSE(v.graph);
    EXPECT_EQ(v.why_not, graph.error().message());
    EXPECT_EQ(store.verdicts.size(), 1u);
  }
}

TEST(CarriedObjects, ADirectShadingIsCopiedWithItsFunction) {
  TestDoc doc;
  doc.object(1, "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>");
  const auto shading = TestDoc::parse("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function 1 0 R >>");
  CarryStore store;
  const auto graph = carried_objects::carry(doc.resolver(), shading, carried_objects::Role::Any, store);
  ASSERT_TRUE(graph) << graph.error().message();
  ASSERT_EQ((*graph)->objects.size(), 2u);
  EXPECT_FALSE((*graph)->objects[0].source);
  EXPECT_EQ(keys((*graph)->objects[0].value),
            (std::vector<std::string>{"ShadingType", "ColorSpace", "Coords", "Function"}));
  EXPECT_EQ(keys((*graph)->objects[1].value), (std::vector<std::string>{"FunctionType", "Domain", "C0", "C1", "N"}));
  // A direct value has no object to keep its verdict under.
  (void)carried_objects::verdict(doc.resolver(), shading, carried_objects::Role::Any, store);
  EXPECT_TRUE(store.verdicts.empty());
}

// An inline image is an image XObject of no object of the file: it keeps
// the entries of its own that draw it (not the masks the reader does not
// draw it with), its text encoding undone and its filters spelt out, and
// the colour space it refers to crosses as an object of the file.
TEST(CarriedObjects, AnInlineImageIsAnImageOfItsDataAsTheContentHoldsIt) {
  TestDoc doc;
  doc.object(1, "[/Indexed /DeviceRGB 1 <FF000000FF00>]");
  const auto dict = TestDoc::parse(
      "<< /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace 1 0 R /Filter [/AHx /Fl] /DecodeParms [null << "
      "/Predictor 2 >>] /Mask [0 0] /SMask 1 0 R /Interpolate true /L 20 >>");
  ASSERT_TRUE(dict.as_dict());
  const std::string data = "414243 44>";
  CarryStore store;
  const auto graph = carried_objects::carry_inline_image(
      doc.resolver(), *dict.as_dict(), std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
      store);
  ASSERT_TRUE(graph) << graph.error().message();
  const CarriedGraph& g = **graph;
  ASSERT_EQ(g.objects.size(), 2u);  // the image and its colour space
  const auto& image = g.objects[0];
  EXPECT_FALSE(image.source);
  EXPECT_EQ(keys(image.value), (std::vector<std::string>{"Type", "Subtype", "Width", "Height", "BitsPerComponent",
                                                         "ColorSpace", "Interpolate", "Filter", "DecodeParms"}));
  EXPECT_EQ(name_of(entry(image.value, "Type")), "XObject");
  EXPECT_EQ(name_of(entry(image.value, "Subtype")), "Image");
  EXPECT_EQ(name_of(entry(image.value, "Filter")), "FlateDecode");
  const CarriedValue* parms = entry(image.value, "DecodeParms");
  ASSERT_TRUE(parms);
  EXPECT_EQ(keys(*parms), (std::vector<std::string>{"Predictor"}));
  ASSERT_TRUE(image.data && *image.data);
  EXPECT_EQ(text(**image.data), "ABCD");
  EXPECT_TRUE(g.objects[1].source);
  EXPECT_EQ(g.objects[1].source->number, 1u);
}

}  // namespace
}  // namespace carried_objects_test
