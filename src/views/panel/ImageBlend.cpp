/*
 * Works directly on rows of premultiplied 32-bit pixels: one routine blends a row over another,
 * the other crops an image to its visible part. The two are linked by a rule: the vector path of
 * the blend adds source pixels without testing their alpha, so cropping clears whatever colour
 * sits in fully transparent pixels.
 */
#include "views/panel/ImageBlend.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imageblend {
namespace {
// Each of a premultiplied pixel's four channels times a / 255, rounded as the painter rounds.
quint32 scaledBy(quint32 pixel, quint32 a)
{
    // Red and blue share one word with 16 bits each; a product is at most 255 * 255 = 65025, and
    // even with the rounding terms added it stays below 65536, so neither spills into the other.
    // Channel 200 with a = 128 gives 25600, plus 100 plus 128 is 25828, and the shift by 8 leaves
    // 100.
    quint32 redBlue = (pixel & 0xff00ffu) * a;
    redBlue = ((redBlue + ((redBlue >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    // Alpha and green are moved down to get the same headroom. Their results end up in the upper
    // byte of each half, which is where they belong, so only a mask follows and no shift.
    quint32 alphaGreen = ((pixel >> 8) & 0xff00ffu) * a;
    alphaGreen = (alphaGreen + ((alphaGreen >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return alphaGreen | redBlue;
}

} // namespace

void overRow(quint32 *to, const quint32 *from, int count)
{
    int x = 0;
#if defined(__SSE2__)
    // Four pixels at a time, a channel per 16-bit lane: the same sums as below, no branches.
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i half = _mm_set1_epi16(128);
    for (; x + 4 <= count; x += 4) {
        const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + x));
        const __m128i target = _mm_loadu_si128(reinterpret_cast<const __m128i *>(to + x));
        // Copies each pixel's alpha into both of its 16-bit halves; the shuffles below then repeat
        // it across all four channel lanes of that pixel.
        __m128i alpha = _mm_srli_epi32(source, 24);
        alpha = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
        const __m128i keepLow = _mm_sub_epi16(full, _mm_shuffle_epi32(alpha, _MM_SHUFFLE(1, 1, 0, 0)));
        const __m128i keepHigh = _mm_sub_epi16(full, _mm_shuffle_epi32(alpha, _MM_SHUFFLE(3, 3, 2, 2)));
        __m128i low = _mm_mullo_epi16(_mm_unpacklo_epi8(target, zero), keepLow);
        __m128i high = _mm_mullo_epi16(_mm_unpackhi_epi8(target, zero), keepHigh);
        low = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(low, _mm_srli_epi16(low, 8)), half), 8);
        high = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(high, _mm_srli_epi16(high, 8)), half), 8);
        // Bytes are added separately and wrap without carrying into a neighbour. With valid
        // premultiplied input no sum passes 255, but a source pixel with alpha 0 and leftover
        // colour would still change the target here, unlike in the loop below.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + x), _mm_add_epi8(source, _mm_packus_epi16(low, high)));
    }
#endif
    // Finishes the up to three pixels left by the vector loop, or does the whole row where SSE2 is
    // absent.
    for (; x < count; ++x) {
        const quint32 pixel = from[x];
        const quint32 alpha = pixel >> 24;
        if (alpha == 255)
            to[x] = pixel;
        else if (alpha != 0)
            to[x] = pixel + scaledBy(to[x], 255 - alpha);
    }
}

Trimmed trimmed(const QImage &image)
{
    // The bounds start inside out, so right is still -1 after the scan if no pixel was visible,
    // and an empty result is returned.
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (row[x] >> 24) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return {};
    // A rectangle made from two corner points includes both: left 3 and right 5 give a width of 3.
    Trimmed out{image.copy(QRect(QPoint(left, top), QPoint(right, bottom))), QPoint(left, top)};
    // A transparent pixel draws nothing, whatever colour it holds; in four at a time it would add it.
    for (int y = 0; y < out.image.height(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(out.image.scanLine(y));
        for (int x = 0; x < out.image.width(); ++x) {
            if (!(row[x] >> 24))
                row[x] = 0;
        }
    }
    return out;
}
} // namespace imageblend
