#pragma once
// Names of the Context and of the records it holds, for headers that take
// them by reference or pointer. Sources that read the Context include
// core/context_core.h (stacks, stores, execution, save levels) and the
// header of each sub-state they touch; core/context.h includes them all.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/error.h"  // Status, OpHandler

namespace vorn_common {
template <class T>
class Sender;
}  // namespace vorn_common

namespace vorn_graphics {
struct DisplayList;
class IccCache;
class OutputDevice;
struct PageTuple;
struct PdfMarkBuffer;
}  // namespace vorn_graphics

namespace vorn_core {

class Context;
struct LoopState;
struct Token;

// The sub-states and their headers.
struct ContextFiles;     // core/context_files.h: the file table, the text output
struct ContextGraphics;  // core/context_graphics.h: graphics state, gsave stack, group frames
struct ContextPage;      // core/context_page.h: page list, device, patterns, forms
struct ContextFonts;     // core/context_fonts.h: glyph caches, Type 3 state, colour transforms
struct ContextJob;       // core/context_job.h: job, output and driver settings

class ByteSink;     // core/std_streams.h: the text output
struct StdStreams;  // core/std_streams.h
class FileStore;
struct GraphicsState;
struct GstateEntry;
struct GroupFrame;
struct OcgRecord;
struct MarkedPictures;
struct ParkedDevice;
struct PageListBudget;
struct PatternData;
struct GlyphCache;
struct GlyphCacheOrigin;
struct JoinedSfnts;
class PageSelection;

// Makes the output device for a page size in pixels (width, height).
using DeviceFactory = std::function<std::unique_ptr<vorn_graphics::OutputDevice>(std::uint32_t, std::uint32_t)>;

}  // namespace vorn_core
