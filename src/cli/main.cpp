#include <malloc.h>

#include <string>
#include <vector>

#include "cli/driver.h"

namespace {

// The rasters of groups, soft masks and bands are made and dropped by the
// thousand (a group nested in another holds a few of its band's size at
// each level), many of them between 128 KiB and a few MiB. The allocator
// mapped such blocks afresh and unmapped them when freed, so that each was
// new memory, a page fault each 4 KiB: 64 nested knockout groups at 300 dpi
// spent 6 s of their 7 in the kernel. Blocks under 4 MiB now come from the
// heap, whose freed room the next ones take; larger ones (whole-page
// rasters) are still mapped and go back when freed.
void keep_raster_sized_blocks() { mallopt(M_MMAP_THRESHOLD, 4 << 20); }

}  // namespace

int main(int argc, char** argv) {
  keep_raster_sized_blocks();
  std::vector<std::string> args(argv, argv + argc);
  vorn_cli::driver::end_process(vorn_cli::driver::run_main(args));
}
