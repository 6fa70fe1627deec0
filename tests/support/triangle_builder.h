#pragma once
// Triangle files for tests, written (and read back) from field values with the byte codec
// alone, never through the triangle store:
//  - the current layout (1024-byte records, tag "TRIANGLE", versions 2.0 and 2.1);
//  - the old 512-byte layout that the rebuild re-triangulates.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace support {

inline constexpr char kTriangleTitle[] = "Brackwell Adler Partnership Triangulation System";

// --- Current layout -----------------------------------------------------------------------

// One block record: 16 point slots and 32 triangle slots (index 0 is position 1). Coordinates
// are metres; they are stored as millimetres from the file's origin (heights in tenths of a
// millimetre). A default block is empty: every slot free, vertices and neighbours -199.
struct TriBlock {
  std::array<double, 16> x{}, y{}, z{};
  std::array<std::uint8_t, 16> model{}, code{};  // model byte is the model number - 1
  std::array<std::int32_t, 16> attr{};
  std::array<std::array<std::int16_t, 3>, 32> vx{};
  std::array<std::array<std::int32_t, 3>, 32> nb{};
  std::array<std::array<std::uint8_t, 3>, 32> link{};
  std::array<std::uint8_t, 32> tcode{};
  std::array<std::array<std::int16_t, 2>, 32> mark{};
  std::uint32_t free_points = 0xffffffffu;
  std::uint32_t free_triangles = 0xffffffffu;
  std::uint32_t exterior = 0;
  TriBlock();
};

struct TriHeader {
  std::string tag = "TRIANGLE";
  double version = 2.1;
  std::int32_t nrec = 0;  // 0: the number of records written
  std::int32_t npt = 0;
  std::int32_t mxpt = 0;
  std::array<double, 6> ext{};
  std::array<std::int32_t, 5> res{};
  std::int32_t busy = 0;
  std::int32_t stal = 0;
  std::array<std::int32_t, 16> last{};
  double orgx = 0.0, orgy = 0.0;
  std::string title = kTriangleTitle;
  std::array<std::int16_t, 256> pcnt{}, lcnt{}, tcnt{};
  TriHeader();
};

struct TriFile {
  TriHeader header;
  std::map<int, TriBlock> blocks;  // record number (4 on) -> block; gaps are written empty
};

// Record and position of a point (per = 16) or triangle (per = 32), and the mask bits.
int tri_record_of(int item, int per);
int tri_position_of(int item, int per);
int tri_point_bit(int n);
int tri_triangle_bit(int t);

// The slot of triangle t in a file's blocks (nullptr when its record is not there), and the
// index (0 to 2) in it of the edge whose neighbour is u (-1: none).
struct TriSlot {
  TriBlock* block = nullptr;
  int i = 0;  // position - 1
};
TriSlot tri_slot(TriFile& file, int t);
int tri_edge_to(TriFile& file, int t, int u);
// Swaps the diagonal of the quadrilateral of triangle t and the triangle across its edge k (0 to
// 2): the two keep their numbers, the neighbours and links of the four outer edges go with
// their edges and the triangles across them point to the right one again, as an edge swap of
// the triangulation leaves them. False when there is no triangle across that edge.
bool swap_diagonal(TriFile& file, int t, int k);

// Writes records 1 to the last block (or header.nrec, when larger). Returns false on error.
bool write_tri_file(const std::string& path, const TriFile& file);
// Reads every record of a current-layout file. Returns false when it cannot be read.
bool read_tri_file(const std::string& path, TriFile& file);

// --- Old 512-byte layout ------------------------------------------------------------------

struct OldTriRecord {
  std::array<double, 8> x{}, y{}, z{};
  std::array<std::uint8_t, 8> code{};
  std::array<std::array<std::int16_t, 3>, 16> vx{};
  std::array<std::array<std::uint8_t, 3>, 16> link{};
  std::uint16_t free_points = 0;     // bit k - 1 set: point slot k deleted
  std::uint16_t free_triangles = 0;  // bit k - 1 set: triangle slot k deleted
};

struct OldTriFile {
  double version = 1.0;
  std::int32_t n1 = 0;  // record count with the header; 0: 1 + records.size()
  std::int32_t n2 = 0;  // point count
  std::int32_t n3 = 0;  // highest old point number (frame included)
  std::int32_t flag = 0;
  std::string title = kTriangleTitle;
  std::vector<OldTriRecord> records;  // records 2, 3, ...
};

bool write_old_tri_file(const std::string& path, const OldTriFile& file);

// An old file holding the given points as new points 1..n (old numbers n + 4, the four old
// frame points around them) and the given links between new point numbers. Each link is
// stored on two triangle slots, once from each side, as a real file holds it; the third vertex
// of those slots is an old frame point (the rebuild reads only the link edges).
struct OldPoint {
  double x = 0, y = 0, z = 0;
  int code = 0;
};
struct OldLink {
  int a = 0, b = 0, code = 0;
};
OldTriFile make_old_tri(const std::vector<OldPoint>& points, const std::vector<OldLink>& links);

}  // namespace support
