// The recursive B-spline prefilter of the module bspline_images: samples to spline coefficients.
//
// Images are flat column-major blocks: element (x, y) at x*M + y, x the column (0..N-1, width N),
// y the row (0..M-1, height M). Degrees 2 to 5.
#ifndef OSTREL_BSPLINE_BSPLINE_PREFILTER_H
#define OSTREL_BSPLINE_BSPLINE_PREFILTER_H

#include <cstddef>

// Converts the samples of pfImage in place into B-spline coefficients of degree iDegree (2..5):
// one causal and one anti-causal recursion per pole along every row, then along every column,
// with mirror-symmetric extension at both ends of each line. Prints "\nInvalid spline degree" for
// another degree, "\nRow allocation failed 1\n" / "\nColumn allocation failed 1\n" when a line
// buffer cannot be obtained; after a column failure the rows are already filtered.
int bspline_coefficients(float *pfImage, int N, int M, int iDegree);

// Floats of work memory bspline_coefficients_with needs for an image of width N and height M.
size_t bspline_coefficients_work(int N, int M);

// bspline_coefficients with its line buffers in the caller's pfWork (bspline_coefficients_work
// floats): the same coefficients, nothing obtained and nothing printed. Returns 0, image
// unchanged, for a degree outside 2..5.
int bspline_coefficients_with(float *pfImage, int N, int M, int iDegree, float *pfWork);

// bspline_coefficients_with on a copy of pfSource (N*M floats, the same layout) made in pfImage,
// which need hold nothing before: the copy is the first step of the filter. pfSource may be
// pfImage. Returns 0, pfImage unchanged, for a degree outside 2..5.
//
// With pcColumns (N flags) only the columns x whose pcColumns[x] is nonzero are made, each
// exactly as the whole conversion makes it; the other columns of pfImage hold no coefficients
// (they are left as they were, or hold the samples where pfSource is pfImage). Without it, every
// column. With pfLargest, *pfLargest is set to the largest magnitude of the coefficients made,
// NaN left out (0 for none).
int bspline_coefficients_from(const float *pfSource, float *pfImage, int N, int M, int iDegree,
                              float *pfWork, const unsigned char *pcColumns = nullptr,
                              float *pfLargest = nullptr);

// The same with the samples of column x at ppfColumns[x] (M floats each, none within pfImage):
// the copy of a grid into a coefficient plane made by the filter's first step.
int bspline_coefficients_from_columns(const float *const *ppfColumns, float *pfImage, int N,
                                      int M, int iDegree, float *pfWork,
                                      const unsigned char *pcColumns = nullptr,
                                      float *pfLargest = nullptr);

// Fills pfPoles (room for 2) with the poles of the degree-iDegree kernel, each evaluated in double
// and stored as a float, and returns their number; 0 for a degree outside 2..5.
int bspline_poles(int iDegree, float *pfPoles);

// Converts one line of L samples in place (gain, then per pole a causal and an anti-causal pass).
// A line of length 1 is left unchanged.
void bspline_filter_line(float *pfLine, int L, const float *pfPoles, int iPoles);

// Initial causal coefficient: the exact mirror-symmetric sum over the whole line.
float bspline_causal_init(const float *pfLine, int L, float fZ);

// Initial anti-causal coefficient: (z / (z*z - 1)) * (z*v[L-2] + v[L-1]).
float bspline_anticausal_init(const float *pfLine, int L, float fZ);

// Line copies between the image (width N, height M) and a work line: row y holds the N elements
// y, y+M, y+2M, ...; column x the M contiguous elements from x*M.
void bspline_row_out(const float *pfImage, int N, int M, int y, float *pfLine);
void bspline_row_in(float *pfImage, int N, int M, int y, const float *pfLine);
void bspline_column_out(const float *pfImage, int M, int x, float *pfLine);
void bspline_column_in(float *pfImage, int M, int x, const float *pfLine);

// The largest magnitude among the n values from pfValues, NaN left out (0 for none). The maximum
// is taken in eight independent lanes, then over the lanes, which gives the same value as any
// other order.
float bspline_largest_magnitude(const float *pfValues, size_t n);

#endif
