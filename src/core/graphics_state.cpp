#include "core/graphics_state.h"

#include <utility>

namespace vorn_core {

const PsPath& CowPath::empty_path() noexcept {
  static const PsPath kEmpty;
  return kEmpty;
}

ClipNode::ClipNode(SharedPath p, vorn_graphics::ClipParams cp, ClipChain o)
    : path(std::move(p)), params(std::move(cp)), older(std::move(o)), length(older ? older->length + 1 : 1) {}

ClipNode::~ClipNode() {
  ClipChain next = std::move(older);
  // Sole owner: detach its tail before dropping it, so its own destructor
  // has nothing left to free (nodes are made non-const, which allows the
  // detach). A shared tail is someone else's to free.
  while (next && next.use_count() == 1) {
    ClipChain after = std::move(const_cast<ClipNode&>(*next).older);
    next = std::move(after);
  }
}

ClipSaveStack::Node::Node(SavedClip c, std::shared_ptr<const Node> b)
    : clip(std::move(c)), below(std::move(b)), depth(below ? below->depth + 1 : 1) {}

ClipSaveStack::Node::~Node() {
  std::shared_ptr<const Node> next = std::move(below);
  while (next && next.use_count() == 1) {
    std::shared_ptr<const Node> after = std::move(const_cast<Node&>(*next).below);
    next = std::move(after);
  }
}

void ClipSaveStack::push(SavedClip clip) { top_ = std::make_shared<Node>(std::move(clip), std::move(top_)); }

SavedClip ClipSaveStack::pop() {
  SavedClip out = top_->clip;
  top_ = top_->below;
  return out;
}

ClipChain extend_clip_chain(const ClipChain& chain, SharedPath path, vorn_graphics::ClipParams params) {
  if (chain && chain->length >= kMaxClipChain)
    return std::make_shared<ClipNode>(std::move(path), std::move(params), chain->older);
  return std::make_shared<ClipNode>(std::move(path), std::move(params), chain);
}

}  // namespace vorn_core
