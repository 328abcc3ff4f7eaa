#pragma once
// Trees whose nodes hold their children in a vector member `children`, as
// deep as a file makes them (an outline nested tens of thousands of
// levels): taken apart without recursion, so that no destructor runs
// nested inside another.

#include <utility>
#include <vector>

namespace vorn_common::deep_tree {

// Destroys the nodes of `children` and all below them one at a time: each
// is destroyed only after its own children were moved out.
template <class Node>
void destroy(std::vector<Node>& children) {
  std::vector<Node> work = std::move(children);
  children.clear();
  while (!work.empty()) {
    Node n = std::move(work.back());
    work.pop_back();
    for (Node& c : n.children) work.push_back(std::move(c));
    n.children.clear();
  }
}

}  // namespace vorn_common::deep_tree
