#pragma once
// Reference renderings: every page an end-to-end test renders is compared,
// whole, with a small stored picture of it, so that a change anywhere on
// the page (an anti-aliased edge, a stroke width, a glyph) fails the test
// even where no pixel probe sits.
//
// A reference is a PNG file in tests/e2e/references/, named after the test
// and the page's place among the test's pages ("Suite.Test-1.png"). It
// holds the page's inked box only (the pixels that are not the untouched
// (255, 255, 255, 0)), each of its pixels the rounded mean of a square cell
// of the page: one page pixel where the ink is small, bigger cells where
// the ink would not fit in kMaxReferenceCells. A text chunk gives the page
// size, the box and the cell. A page matches when every cell's mean stays
// within the tolerance of the stored one in every channel (outside the
// stored box the page must be untouched).
//
// known-differences.txt beside the references names the pages that get a
// larger tolerance, that are not compared, or that are compared only when
// the run found no system CMYK profile (whose colours differ from machine
// to machine), each with its reason.
//
// With VORN_REFRESH_REFERENCES set to a file name, a page that does not
// match (or has no reference yet) has its reference rewritten instead of
// failing, and the name of every reference used is added to that file:
// scripts/refresh-references does that after an intended change.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "render/png_read_test_util.h"

namespace png_e2e {

// A stored reference has at most this many cells.
inline constexpr std::size_t kMaxReferenceCells = 160 * 160;
// How far a cell's mean may move, in levels of 255, in any channel.
inline constexpr int kReferenceTolerance = 2;

// Compares the page with the next reference of the running test, or the
// one named `part` ("Suite.Test-part"); a mismatch is a test failure that
// says where, and leaves the page's new reference in the temp folder.
void expect_reference(const render_test::PngPicture& page, std::string_view part = {});

// How the page differs from the reference `name` ("Suite.Test-1"), with
// the default tolerance: empty when it matches. Writes nothing.
std::string reference_mismatch(const render_test::PngPicture& page, const std::string& name);

}  // namespace png_e2e
