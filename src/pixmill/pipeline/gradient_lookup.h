#pragma once
// The piecewise-linear colour lookup of the gradient stage, shared by both
// precisions: entry idx, the number of t values after the first that are
// at most t, gives colour t·factor + bias.

#include "pixmill/pipeline/lanes.h"
#include "pixmill/pipeline/pipeline.h"

namespace vorn_pixmill::pipeline {

template <class F>
inline void gradient_lookup(const GradientCtx& ctx, F t, F& r, F& g, F& b, F& a) noexcept {
  using I = typename lanes::IntOf<F>::I;
  if (ctx.len > ctx.factors.size() || ctx.len > ctx.biases.size() || ctx.len > ctx.t_values.size() ||
      ctx.factors.empty() || ctx.biases.empty()) {
    internal_error("gradient table shorter than its length");
  }
  I idx{};
  // A true lane is -1.
  for (std::size_t i = 1; i < ctx.len; ++i) idx -= lanes::ge(t, lanes::splat<F>(ctx.t_values[i]));

  // Pick each lane's entry by selecting over the few entries rather than
  // loading lane by lane.
  const GradientColor& f0 = ctx.factors[0];
  const GradientColor& b0 = ctx.biases[0];
  F fr = lanes::splat<F>(f0.r), fg = lanes::splat<F>(f0.g), fb = lanes::splat<F>(f0.b), fa = lanes::splat<F>(f0.a);
  F br = lanes::splat<F>(b0.r), bg = lanes::splat<F>(b0.g), bb = lanes::splat<F>(b0.b), ba = lanes::splat<F>(b0.a);
  for (std::size_t i = 1; i < ctx.len; ++i) {
    const I m = lanes::eq(idx, lanes::splat<I>(static_cast<std::int32_t>(i)));
    const GradientColor& fi = ctx.factors[i];
    const GradientColor& bi = ctx.biases[i];
    fr = lanes::select(m, lanes::splat<F>(fi.r), fr);
    fg = lanes::select(m, lanes::splat<F>(fi.g), fg);
    fb = lanes::select(m, lanes::splat<F>(fi.b), fb);
    fa = lanes::select(m, lanes::splat<F>(fi.a), fa);
    br = lanes::select(m, lanes::splat<F>(bi.r), br);
    bg = lanes::select(m, lanes::splat<F>(bi.g), bg);
    bb = lanes::select(m, lanes::splat<F>(bi.b), bb);
    ba = lanes::select(m, lanes::splat<F>(bi.a), ba);
  }
  r = t * fr + br;
  g = t * fg + bg;
  b = t * fb + bb;
  a = t * fa + ba;
}

}  // namespace vorn_pixmill::pipeline
