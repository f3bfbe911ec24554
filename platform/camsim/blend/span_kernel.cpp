// Compiled once per instruction set Highway targets (foreach_target.h
// includes this file again for each); the widest the processor has is
// picked on the first call.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "span_kernel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "span_kernel.hpp"

HWY_BEFORE_NAMESPACE();
namespace camsim_blend {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// x / 255 rounded down, exactly for x up to 255 * 256.
template <class V>
HWY_INLINE V divide_255(V x) {
    return hn::ShiftRight<8>(
        hn::Add(hn::Add(x, hn::Set(hn::DFromV<V>(), 1)), hn::ShiftRight<8>(x)));
}

void BlendSpan(uint8_t *HWY_RESTRICT frame, const uint16_t *HWY_RESTRICT premultiplied,
               const uint8_t *HWY_RESTRICT keep, size_t count) {
    const hn::ScalableTag<uint16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const hn::RebindToSigned<decltype(d16)> di16;  // narrowed to bytes from signed lanes
    const size_t lanes = hn::Lanes(d16);
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        // At most 255 * 255: no lane overflows.
        const auto sum = hn::Add(hn::LoadU(d16, premultiplied + i),
                                 hn::Mul(hn::PromoteTo(d16, hn::LoadU(d8, frame + i)),
                                         hn::PromoteTo(d16, hn::LoadU(d8, keep + i))));
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di16, divide_255(sum))), d8, frame + i);
    }
    for (; i < count; ++i) {
        const uint32_t sum = premultiplied[i] + uint32_t{frame[i]} * keep[i];
        frame[i] = static_cast<uint8_t>((sum + 1 + (sum >> 8)) >> 8);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace camsim_blend
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace camsim_blend {

HWY_EXPORT(BlendSpan);

void blend_span(uint8_t *frame, const uint16_t *premultiplied, const uint8_t *keep, size_t count) {
    HWY_DYNAMIC_DISPATCH(BlendSpan)(frame, premultiplied, keep, count);
}

}  // namespace camsim_blend
#endif
