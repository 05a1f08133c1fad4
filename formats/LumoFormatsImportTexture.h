// The texture of an imported mesh: the image a material names as its diffuse texture, embedded in the
// scene or in a file beside the model, decoded into the mesh record's RGB image.
#pragma once

#include <string>

#include "Lumo.h"

struct aiMaterial;
struct aiScene;

// True when `material` names a diffuse texture.
bool hasDiffuseTexture(const aiMaterial& material);

// Decodes the diffuse texture of `material` (embedded in `scene`, or a file relative to `modelFolder`)
// into the image fields of `mesh`. False, with the image fields untouched, when it cannot be found or
// decoded.
bool importDiffuseTexture(const aiScene& scene, const aiMaterial& material,
                          const std::string& modelFolder, LumoBrep& mesh);
