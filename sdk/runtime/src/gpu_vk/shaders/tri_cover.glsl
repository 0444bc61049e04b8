// The vertex stage of the edge-rule triangles: each vertex fetches its
// triangle's three records from the vertex buffer (bound as storage), puts
// the vertices in target pixels, sorts them by y and emits its corner of a
// triangle that covers every pixel the rule keeps; the fragment stage keeps
// exactly those.
//
// A pixel the rule keeps on row y lies from the left edge's ceil to before the
// right edge's, so its top-left corner lies in the closed triangle; its centre,
// where the rasteriser samples, lies in the triangle moved by half a pixel.
// That triangle, its edges pushed out by a margin for the rasteriser's
// snapping, is drawn. A sliver (an angle under about 2.5 degrees, whose pushed
// corner would run far out) draws a triangle holding its bounding box
// instead; a triangle without area keeps no pixel and draws nothing.

int round_away(float v) { return v < 0.0 ? -int(0.5 - v) : int(v + 0.5); }

// The scale S from the centre shift 0.5 / S - 1 / 64.
float scale_from_shift(float shift) { return floor(0.5 / (shift + 0.015625) + 0.5); }

#include "cover.glsl"

// Corner k (target pixels) of the cover of the triangle p0, p1, p2.
vec2 cover_corner(ivec2 p0, ivec2 p1, ivec2 p2, int k) {
    const ivec2 e1 = p1 - p0, e2 = p2 - p0;
    if (e1.x * e2.y - e1.y * e2.x == 0) return vec2(-16.0);
    vec2 c[3];
    if (tri_cover(p0, p1, p2, c[0], c[1], c[2])) return c[k];
    const vec2 P[3] = vec2[3](vec2(p0) + 0.5, vec2(p1) + 0.5, vec2(p2) + 0.5);
    const vec2 lo = min(P[0], min(P[1], P[2])) - kCoverMargin, hi = max(P[0], max(P[1], P[2])) + kCoverMargin;
    const vec2 sz = 2.0 * (hi - lo);
    return k == 0 ? lo : k == 1 ? vec2(lo.x + sz.x, lo.y) : vec2(lo.x, lo.y + sz.y);
}
