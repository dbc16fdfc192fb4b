// The CPU half of subject detection: the median background (with cut and flat-picture
// checks), the per-cell subject mask and the anchor tracker, all working on the
// analysis grid read back from the GPU. No GL here, so tests fill `cells` by hand and
// run the stages without a context. GL thread only in the effect (no locks); the GL
// half is VisionAnalyzer.
//
// Glossary: a cell is one texel of the analysis grid (gridW x gridH, at most 160 a
// side, row 0 at the top); an anchor is a tracked feature point in frame pixels; a
// flat picture has a luma spread under one level (black, one colour, no alpha); a cut
// is a picture unrelated to the one before it, even allowing for a small shift.
#pragma once

#include <cstdint>
#include <vector>

#include "fx/vision/input_patches.h"
#include "fx/vision/luma_pyramid.h"
#include "fx/vision/window_match.h"

namespace fx {

// v clamped into [0, 1]; NaN acts as 0, so a broken setting cannot flag the whole
// picture or freeze the anchors.
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// A frame's step as the tracker counts it, seconds: a host's pause counts as a quarter
// second, a step backwards (or NaN) as none.
inline float clampStep(float dt) { return dt > 0.0f ? (dt < 0.25f ? dt : 0.25f) : 0.0f; }

// What counts as subject; the values are the "Detect" option indices.
enum class DetectMode : int32_t { Auto = 0, Motion, Bright, Dark, AlphaKeyed, Color, Edges };

// Per-frame detector settings, filled by the effect from its parameters.
struct DetectConfig {
  DetectMode mode = DetectMode::Auto;  // a value outside the list flags nothing
  float threshold = 0.45f;        // sensitivity 0..1, outside acts as the nearer end
  float smoothing = 0.55f;        // anchor motion smoothing 0..1; 1 covers 15 % of the way per 1/60 s
  float backgroundAdapt = 0.5f;   // background speed 0..1; 0.5 takes a picture every 0.49 s
  int32_t maxAnchors = 240;       // anchor limit
  float anchorSpacing = 0.02f;    // bin size as a fraction of the grid's longer side (3.2 cells of 160)
  bool anchorsOnSubject = true;   // keep anchors inside the mask (when it covers > 0.2 %)
  float anchorScatter = 0.7f;     // share of randomness in placement inside the mask, 0..1
  float hue = 0.07f;              // target hue for Color, 0..1 around the circle
  float hueRange = 0.07f;         // hue tolerance for Color (sent as at least 0.01)
};

// A tracked point of the subject. The list is always sorted by id ascending.
struct Anchor {
  int32_t id = 0;     // positive, increasing in creation order; after INT32_MAX the count
                      // wraps to 1 (years of new anchors), when every low id is long gone
  float x = 0, y = 0;    // frame pixels, origin top-left, y down
  float vx = 0, vy = 0;  // smoothed velocity, pixels per second
  float age = 0;      // seconds since creation
  float lost = 0;     // seconds since last matched; 0 right after a match
  float seed = 0;     // fixed random number in [0, 1)
};

// An anchor unmatched for longer than this (one update at 30 frames a second, two at
// 60) no longer shows: the effect ends its elements and hides its dot, and a new point may
// take its place. The tracker may still find it again until it retires it.
constexpr float kShownLostSeconds = 0.04f;
inline bool anchorShown(const Anchor& a) { return !(a.lost > kShownLostSeconds); }

// A feature point found in one update; `taken` once it became an anchor.
struct AnchorPoint {
  float x = 0, y = 0;  // frame pixels
  bool taken = false;
};

// Whether an anchor's point was born on the first picture of the history, and what
// became of it: such a point that moved at once and went away shows where that
// picture caught a moving subject (no background to keep there).
enum class FirstPicture : uint8_t {
  No,
  Unmatched,    // born there, not matched yet
  MovedAtOnce,  // moved at its first match
  Marked,       // went away: its birthplace is marked
};

// Tracker state of one anchor, kept beside `anchors` at the same index. Private to the
// tracker: the effect reads only the anchors.
struct AnchorTrack {
  int32_t id = 0;          // the anchor's id; a mismatch means the list was set from outside
  float fx = 0, fy = 0;    // the followed picture point, frame pixels; (x, y) trails it smoothed
  float fvx = 0, fvy = 0;  // its latest displacement per second, pixels: the next prediction
  float mvx = 0, mvy = 0;  // that displacement averaged over about a quarter second: whether it
                           // moves, apart from the jitter of single matches
  float bx = 0, by = 0;    // where the point was born, frame pixels
  float offSubject = 0;    // seconds the point has been away from the mask while restricted
  float settled = 0;       // seconds it has rested on the mask
  float holding = 0;       // seconds left during which the background does not learn around it
  FirstPicture firstPicture = FirstPicture::No;
};

// Grid of the analysis pass: the longer side gets 160 cells, the shorter side
// proportionally fewer but at least 16 (1920 x 1080 -> 160 x 90; 0 x 0 -> 160 x 16).
void analysisGridSize(int width, int height, int& gridW, int& gridH);

class DetectorWorker;
struct TrackerStep;

class VisionCore {
 public:
  // ---- grid (inputs of the CPU stages) ----------------------------------------------
  int32_t gridW = 0, gridH = 0;    // cells; 0 before the first frame and after release
  int32_t frameW = 0, frameH = 0;  // frame pixels of the latest analyze: the anchors' space
  double time = 0;                 // frame clock of the latest analyze, seconds
  double pictureTime = 0;          // frame clock of the frame whose picture cells holds (readbacks land late)
  std::vector<uint8_t> cells;      // gridW x gridH x 4 bytes: L, A, 0, C (0..255), row 0 at the top
  bool hasData = false;            // a readback was consumed since the grid was last set
  DetectConfig config;             // settings of the latest analyze (adapt speed, anchor fields)

  // ---- background and mask ----------------------------------------------------------
  std::vector<uint8_t> lastPicture; // L bytes of the latest picture that was not flat
  bool pictureFlat = false;        // the latest readback was flat: nothing learnt from it
  bool pictureCut = false;         // the latest readback began a new shot (set by updateBackground)
  bool historyRestarted = false;   // the latest readback became the first picture of the history
  int32_t cutCount = 0;            // cuts seen so far (in the picture, or in the points all lost at once)
  std::vector<uint8_t> history;    // 9 pictures of n L bytes, picture p at p x n
  int32_t historyCount = 0;        // pictures held, 0..9; 0 restarts the history
  int32_t historySlot = 0;         // slot of the next picture, 0..8
  double lastPush = -1e9;          // clock of the latest picture, seconds
  std::vector<uint8_t> background; // per-cell median of the held pictures
  std::vector<uint8_t> showsBackground; // per cell: 1 where the latest picture is within a few
                                   // levels of the background learnt before it; all 0 on a restart
  std::vector<uint8_t> pushedPicture; // L bytes of the latest picture taken into the history, as it was
  std::vector<uint8_t> stablePushes;  // per cell: pictures taken in a row that stayed within a few levels
  std::vector<uint8_t> firstPictureLeft; // per cell: 1 where the first picture of the history showed
                                   // something that has moved away since; never held
  std::vector<uint8_t> mask;       // 255 subject, 0 not; row 0 at the top
  float coverage = 0;              // share of mask cells that are 255

  // ---- input patches (input_patches.h) ----------------------------------------------
  PatchSet patches;                // the input's pixels around the anchors in the picture of cells
  PatchSet previousPatches;        // those of the picture in previousLevels
  std::vector<PatchSeed> patchSeeds;  // each anchor's point in the latest picture followed: where
                                   // the next picture's patches go
  double seedTime = 0;             // pictureTime of that picture
  int32_t refinedPoints = 0;       // points the latest update finished on the patches

  // ---- anchors ----------------------------------------------------------------------
  std::vector<Anchor> anchors;     // at most maxAnchors, sorted by id
  std::vector<AnchorTrack> tracks; // tracker state, same order as anchors
  int32_t nextAnchorId = 1;        // never reset
  float idleTime = 0;              // frame steps since the last update (frames without a readback)

  // Checks the picture (flat? a cut from the one before?), restarting the history on a
  // cut; then takes a picture of the L bytes when the interval (from
  // config.backgroundAdapt) has passed and recomputes the median background. Flat
  // pictures are neither learnt nor compared; around anchors that follow a moving
  // subject the picture keeps the background it had (holdAroundAnchors), except where
  // the first picture showed something that has moved away since.
  void updateBackground(double frameTime);
  // Fills mask and coverage by the rule of settings.mode (or the one Auto picks).
  void buildMask(const DetectConfig& settings);
  // Follows every anchor into the new picture (prediction refined by matching the grid
  // around it), retires what a cut or the mask left behind, then spreads new points over
  // the places no anchor covers (config's anchor fields). dt: this frame's step, which
  // ages the anchors. motionSpan: seconds from the picture followed from to this one,
  // when the caller knows them (readbacks that land late and unevenly); negative: the
  // frame's step plus the frames without a readback since the last update.
  void updateAnchors(float dt, float motionSpan = -1.0f);
  // Frames without a readback: anchors only grow older.
  void ageAnchors(float dt);

  // Four-lane loops where the machine has them (SSE2: every x86-64 build). They give
  // the plain loops' results to the bit; tests switch them off to compare.
  bool simd = true;

  // ---- scratch, kept between updates so a stable grid allocates nothing -------------
  struct Candidate {
    float score;
    int32_t cell;
  };
  std::vector<float> response;     // corner response per cell
  std::vector<float> gradX, gradY; // central differences of L / 255 per cell
  std::vector<float> rowSumXX, rowSumYY, rowSumXY;  // gradient products summed over 3 columns
  std::vector<Candidate> binBest;  // best candidate of each spacing bin; cell -1 = none
  std::vector<int32_t> binOfColumn, binOfRow;
  std::vector<Candidate> candidates;  // the bin winners, best first
  std::vector<AnchorPoint> points;
  std::vector<int32_t> ageOrder;   // anchor indices, oldest first
  std::vector<uint8_t> growScratch;
  std::vector<uint8_t> held;       // cells the background does not learn in this picture
  LumaLevel previousLevels[2];     // pyramid of the latest non-flat picture the tracker saw
  LumaLevel currentLevels[2];      // pyramid of the picture being tracked into
  bool previousValid = false;      // previousLevels hold a picture of the current grid size
  std::vector<uint8_t> blocked;    // cells too close to a shown anchor for a new point
  std::vector<int32_t> givenWay;   // per cell: id of a hidden anchor a new point there replaces, or 0
  std::vector<int32_t> replaced;   // ids of the hidden anchors new points replaced in this update
  std::vector<int32_t> claims;     // per cell: index of the anchor whose point lies there, or -1
  std::vector<PointMotion> motions; // per anchor: how its point moved in this update
  std::vector<PointMotion> guides; // the well-textured found ones among them
  std::vector<uint8_t> showedBackground; // showsBackground of the picture in previousLevels
  std::vector<int32_t> evictOrder; // anchor indices that may give their place to new points

 protected:
  friend class DetectorWorker;  // runs the stages on its own VisionCore
  // Marks in `held` the cells near anchors on the subject whose points move, or moved
  // lately, or came from elsewhere: squares of the spacing's half-width around each
  // such point.
  void holdAroundAnchors();
  // True when cells holds a full grid; the stages do nothing harmful otherwise.
  bool cellsMatchGrid() const;
  // True when the L bytes spread by less than one level (or cells holds no full grid).
  bool cellsAreFlat() const;
  // Grid change or restart: readbacks for the old size are worthless.
  void restartGrid(int newGridW, int newGridH);

  // The stages of updateAnchors (anchor_tracker.cpp unless named): begin, the corner
  // response, then either running out of structure or following through to new
  // anchors, and keeping the picture.
  TrackerStep beginUpdate(float dt, float motionSpan);
  float cornerResponse(const TrackerStep& s);  // corner_response.cpp; the largest response
  void runOutOfStructure(const TrackerStep& s);  // instead of the stages below, when nothing is to follow
  void followPoints(const TrackerStep& s);
  void guideWeakPoints(const TrackerStep& s);
  void refineOnPatches(const TrackerStep& s);  // patch_refine.cpp, as keepPatches
  void holdPointsOnTheRoom(const TrackerStep& s);
  bool lostAtOnce(const TrackerStep& s);  // then only the keeping stages follow
  void moveAnchors(const TrackerStep& s);
  void markGhostBirthplaces(const TrackerStep& s);  // subject_mask.cpp, with the background
  void settleContests(const TrackerStep& s);
  void keepToTheSubject(const TrackerStep& s);
  // (then the anchors lost too long are retired)
  void findNewPoints(const TrackerStep& s, float rmax);  // new_points.cpp, as the next two
  void makeRoomForNewPoints();
  void addAnchorsOnPoints(const TrackerStep& s);
  void keepPicture(const TrackerStep& s);
  void keepPatches(const TrackerStep& s);
};

}  // namespace fx
