// The simplifiers the quality comparison measures the quadric order against, linked into the benchmark
// only: meshoptimizer's edge-collapse simplifier and its sloppy vertex clustering, and OpenMesh's
// progressive mesh (its decimater with the quadric and normal-flipping modules, collapsing step by step).
// Each returns levels as triangle lists over the mesh's own vertices, so that one surface-distance
// measurement serves every simplifier alike.
#pragma once

#include <cstdint>
#include <vector>

#include "Lumo.h"

namespace peers {

typedef std::vector<uint32_t> Triangles;  // three vertex indices per triangle

// The mesh's triangles with three different vertices, as every simplifier receives them.
Triangles sourceTriangles(const LumoBrep& mesh);

// meshoptimizer's simplify of the whole mesh down to each target triangle count, each from the source.
std::vector<Triangles> meshoptimizerLevels(const LumoBrep& mesh, const std::vector<uint32_t>& targets);
// meshoptimizer's sloppy simplify, likewise.
std::vector<Triangles> meshoptimizerSloppyLevels(const LumoBrep& mesh, const std::vector<uint32_t>& targets);
// OpenMesh's progressive mesh decimated to each target triangle count. Faces OpenMesh cannot add
// (non-manifold ones) are left out of its mesh.
std::vector<Triangles> openMeshLevels(const LumoBrep& mesh, const std::vector<uint32_t>& targets);

// A cascade of meshoptimizer simplifies, each level half the triangles of the one before; returns the
// triangle counts reached.
std::vector<uint32_t> meshoptimizerCascade(const LumoBrep& mesh, int levels);

}  // namespace peers
