#include <malloc.h>

#include <string>
#include <vector>

#include "cli/driver.h"

namespace {

// The rasters of groups, soft masks and bands are made and dropped by the
// thousand (a group nested in another holds a few of its band's size at
// each level), and a page's list grows by doublings to tens of MiB. The
// allocator mapped such blocks afresh and unmapped them when freed, or gave
// freed room at the top of its heap back at once, so that each was new
// memory, a page fault each 4 KiB: 64 nested knockout groups at 300 dpi
// spent 6 s of their 7 in the kernel. Blocks under 32 MiB now come from the
// heap, which keeps up to 32 MiB of freed room at its top for the next
// ones; larger ones (whole-page rasters at high resolutions) are still
// mapped and go back when freed.
void keep_raster_sized_blocks() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  keep_raster_sized_blocks();
  std::vector<std::string> args(argv, argv + argc);
  vorn_cli::driver::end_process(vorn_cli::driver::run_main(args));
}
