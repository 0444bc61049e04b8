// The area the geometry stage draws for an edge-rule triangle (target
// pixels): a pixel the rule keeps on row y lies from the left edge's ceil to
// before the right edge's, so its top-left corner lies in the closed
// triangle and its centre, where the rasteriser samples, in the triangle
// moved by half a pixel. That triangle, its edges pushed out by a quarter
// pixel for the rasteriser's snapping, covers every kept pixel. A sliver
// (an angle under about 2.5 degrees, whose pushed corner would run far out)
// has no such cover, nor has a triangle without area: false, and the
// caller draws something larger (its bounding rectangle) or nothing.
const float kCoverMargin = 0.25;

bool tri_cover(ivec2 p0, ivec2 p1, ivec2 p2, out vec2 c0, out vec2 c1, out vec2 c2) {
    c0 = vec2(0.0);
    c1 = vec2(0.0);
    c2 = vec2(0.0);
    ivec2 e1 = p1 - p0, e2 = p2 - p0;
    int cr = e1.x * e2.y - e1.y * e2.x;
    if (cr == 0) return false;
    vec2 P[3] = vec2[3](vec2(p0) + 0.5, vec2(p1) + 0.5, vec2(p2) + 0.5);
    float s = cr > 0 ? 1.0 : -1.0;
    vec2 n[3];  // outward unit normal of the edge from corner i to corner i + 1
    for (int i = 0; i < 3; i++) {
        vec2 e = P[(i + 1) % 3] - P[i];
        n[i] = s * normalize(vec2(e.y, -e.x));
    }
    float den[3];
    for (int i = 0; i < 3; i++) den[i] = 1.0 + dot(n[(i + 2) % 3], n[i]);
    if (min(den[0], min(den[1], den[2])) < 1e-3) return false;
    c0 = P[0] + kCoverMargin * (n[2] + n[0]) / den[0];
    c1 = P[1] + kCoverMargin * (n[0] + n[1]) / den[1];
    c2 = P[2] + kCoverMargin * (n[1] + n[2]) / den[2];
    return true;
}
