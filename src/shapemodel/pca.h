// Linear shape model by principal component analysis: decomposition of K training shapes into a
// mean and unit-length modes, reconstruction from mode coefficients and projection onto the modes.
//
// Every shape of M rows and N columns is a vector of M*N floats in host order: pixel i = y + x*M.
// Working tables are 2-D float tables of row pointers indexed [row][column], obtained zero-filled
// by iArrayMemoryAllocation. All arithmetic is in 32-bit floats with sums in ascending index order,
// except the eigen-decomposition of the small dual matrix, which runs in double precision.
#ifndef OSTREL_SHAPEMODEL_PCA_H
#define OSTREL_SHAPEMODEL_PCA_H

// The model's record and tables, its decomposition, and its reconstruction and projection.
#include "shapemodel/pca_decomposition.h"
#include "shapemodel/pca_projection.h"
#include "shapemodel/pca_tables.h"

enum { MODE_PCA_DECOMPOSITION = 0, MODE_PCA_RECONSTRUCTION = 1, MODE_PCA_PROJECTION = 2 };

#endif
