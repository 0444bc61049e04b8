// The rasteriser's triangle edges: rows from the top vertex to the bottom one
// (bottom row excluded), each edge stepped from its upper end point to
// a.x + ceil((y - a.y)(b.x - a.x) / dy), pixels from the left edge to the
// right edge - 1.
//
// Fragment stages divide integers lane by lane, so the edge's
// ceil(p / dy) = floor((p + dy - 1) / dy) comes from a float quotient,
// corrected by its remainder: the quotient is at most the edge's width, so
// the float one is off by less than one.
int edge_x(ivec2 a, ivec2 b, int y) {
    int dy = b.y - a.y;
    if (dy <= 0) return a.x;
    int n = (y - a.y) * (b.x - a.x) + dy - 1;
    int q = int(floor(float(n) / float(dy)));
    int r = n - q * dy;
    q += r < 0 ? -1 : (r >= dy ? 1 : 0);
    return a.x + q;
}

// The span of row y of the triangle p0, p1, p2 (sorted by y): false outside
// the rows; xl, xr the span ends, long_left when the long edge is the left
// one (also on equal x).
bool tri_span(ivec2 p0, ivec2 p1, ivec2 p2, int y, out int xl, out int xr, out bool long_left) {
    xl = 0;
    xr = 0;
    long_left = true;
    if (y < p0.y || y >= p2.y) return false;
    int xlong = edge_x(p0, p2, y);
    int xshort = y < p1.y ? edge_x(p0, p1, y) : edge_x(p1, p2, y);
    xl = min(xlong, xshort);
    xr = max(xlong, xshort);
    long_left = xlong <= xshort;
    return true;
}
