// The three.js side of the page: keeps a mesh in step with a LumoStreamDecoder. Vertices only ever
// arrive (their positions, normals and colours never change once decoded), so they are copied once each
// into growing arrays; the shown triangles change whenever the level of detail moves, so their indices
// are taken again then. A textured mesh has texture coordinates per triangle corner, so it is drawn
// unindexed, one vertex per corner.
import * as THREE from "three";

function grown(array, needed) {
  if (array && array.length >= needed) return array;
  const bigger = new Float32Array(Math.max(needed, array ? array.length * 2 : 1024));
  if (array) bigger.set(array);
  return bigger;
}

export class MeshView {
  constructor(scene) {
    this.scene = scene;
    this.bounds = new THREE.Box3();
    this.clear();
  }

  // Forgets the mesh, ready for a new stream.
  clear() {
    if (this.mesh) {
      this.scene.remove(this.mesh);
      this.mesh.geometry.dispose();
      this.mesh.material.map?.dispose();
      this.mesh.material.dispose();
    }
    this.mesh = null;
    this.vertices = 0;
    this.positions = this.normals = this.colors = null;
    this.shown = -1;
    this.level = -1;
    this.bounds.makeEmpty();
  }

  // Takes in what the decoder has decoded since the last call; returns whether the picture changed.
  follow(decoder) {
    this.takeVertices(decoder);
    if (!this.mesh && decoder.maxTriangles > 0) this.mesh = this.makeMesh(decoder);
    if (!this.mesh) return false;
    const shown = decoder.shownTriangles;
    const level = decoder.level;
    if (shown === this.shown && level === this.level) return false;
    this.shown = shown;
    this.level = level;
    this.mesh.geometry.dispose();
    this.mesh.geometry = this.textured ? this.cornerGeometry(decoder) : this.indexedGeometry(decoder);
    return true;
  }

  takeVertices(decoder) {
    const count = decoder.vertexCount;
    if (count <= this.vertices) return;
    const from = this.vertices;
    const add = (array, values) => {
      if (!values) return array;
      const target = grown(array, count * 3);
      target.set(values, from * 3);
      return target;
    };
    const positions = decoder.positions(from);
    this.positions = add(this.positions, positions);
    this.normals = add(this.normals, decoder.normals(from));
    if (decoder.colorBinding === 2) this.colors = add(this.colors, decoder.colors(from));
    const point = new THREE.Vector3();
    for (let i = 0; i < positions.length; i += 3) this.bounds.expandByPoint(point.fromArray(positions, i));
    this.vertices = count;
  }

  // The material is fixed once the header is in: it says whether there are colours, normals and an image.
  makeMesh(decoder) {
    const image = decoder.image();
    const overall = decoder.colorBinding === 1 ? decoder.colors() : null;
    this.textured = decoder.hasTexture;
    this.hasNormals = decoder.hasNormals;
    const material = new THREE.MeshPhongMaterial({
      color: overall ? new THREE.Color(overall[0], overall[1], overall[2]) : 0xffffff,
      vertexColors: decoder.colorBinding === 2,
      flatShading: !this.hasNormals,
      side: THREE.DoubleSide,
      map: image ? this.texture(image) : null,
    });
    const mesh = new THREE.Mesh(new THREE.BufferGeometry(), material);
    mesh.frustumCulled = false;
    this.scene.add(mesh);
    return mesh;
  }

  texture(image) {
    const rgba = new Uint8Array(image.width * image.height * 4);
    for (let p = 0; p < image.width * image.height; p++) {
      rgba.set(image.data.subarray(p * 3, p * 3 + 3), p * 4);
      rgba[p * 4 + 3] = 255;
    }
    // Row 0 of the image is its bottom row, as texture coordinate t = 0 expects: no flip.
    const texture = new THREE.DataTexture(rgba, image.width, image.height, THREE.RGBAFormat);
    texture.colorSpace = THREE.SRGBColorSpace;
    texture.magFilter = THREE.LinearFilter;
    texture.minFilter = THREE.LinearMipmapLinearFilter;
    texture.generateMipmaps = true;
    texture.wrapS = texture.wrapT = THREE.RepeatWrapping;
    texture.needsUpdate = true;
    return texture;
  }

  indexedGeometry(decoder) {
    const geometry = new THREE.BufferGeometry();
    const n = this.vertices * 3;
    geometry.setAttribute("position", new THREE.BufferAttribute(this.positions.subarray(0, n), 3));
    if (this.hasNormals) geometry.setAttribute("normal", new THREE.BufferAttribute(this.normals.subarray(0, n), 3));
    if (this.colors) geometry.setAttribute("color", new THREE.BufferAttribute(this.colors.subarray(0, n), 3));
    geometry.setIndex(new THREE.BufferAttribute(decoder.shownIndices(), 1));
    return geometry;
  }

  cornerGeometry(decoder) {
    const indices = decoder.shownIndices();
    const expand = (source) => {
      const out = new Float32Array(indices.length * 3);
      for (let c = 0; c < indices.length; c++) {
        const v = indices[c] * 3;
        out[c * 3] = source[v];
        out[c * 3 + 1] = source[v + 1];
        out[c * 3 + 2] = source[v + 2];
      }
      return out;
    };
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.BufferAttribute(expand(this.positions), 3));
    if (this.hasNormals) geometry.setAttribute("normal", new THREE.BufferAttribute(expand(this.normals), 3));
    if (this.colors) geometry.setAttribute("color", new THREE.BufferAttribute(expand(this.colors), 3));
    const uv = decoder.texCoords();
    if (uv) geometry.setAttribute("uv", new THREE.BufferAttribute(uv, 2));
    return geometry;
  }
}
