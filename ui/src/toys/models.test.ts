import { Box3, InstancedMesh, Matrix4, Mesh, Vector3, type BufferGeometry, type Material, type MeshPhysicalMaterial, type Object3D } from 'three';
import { describe, expect, it } from 'vitest';
import * as modelsModule from './models';
import { TOY_SLUGS, buildToys } from './models';

function meshesOf(root: Object3D): Mesh<BufferGeometry, MeshPhysicalMaterial>[] {
  const found: Mesh<BufferGeometry, MeshPhysicalMaterial>[] = [];
  root.traverse((node) => {
    if (node instanceof Mesh) found.push(node as Mesh<BufferGeometry, MeshPhysicalMaterial>);
  });
  return found;
}

interface Cell {
  geometry: BufferGeometry;
  colour: string;
  position: Vector3;
}

// Every drawn copy of a geometry: a mesh, or each instance of an instanced mesh.
function cellsOf(root: Object3D): Cell[] {
  return meshesOf(root).flatMap((mesh) => {
    const { geometry } = mesh;
    const colour = mesh.material.color.getHexString();
    if (!(mesh instanceof InstancedMesh)) return [{ geometry, colour, position: mesh.position.clone() }];
    return Array.from({ length: mesh.count }, (_, i) => {
      const at = new Matrix4();
      mesh.getMatrixAt(i, at);
      return { geometry, colour, position: new Vector3().setFromMatrixPosition(at) };
    });
  });
}

function everything(root: Object3D): Set<unknown> {
  const parts = new Set<unknown>();
  root.traverse((node) => {
    parts.add(node);
    if (node instanceof Mesh) {
      parts.add(node.geometry);
      parts.add(node.material);
    }
  });
  return parts;
}

function toy(slug: string): Object3D {
  const model = buildToys().get(slug as (typeof TOY_SLUGS)[number]);
  if (!model) throw new Error(`no toy for ${slug}`);
  return model;
}

describe('models module', () => {
  it('exports exactly the slugs and the builder', () => {
    expect(Object.keys(modelsModule).sort()).toEqual(['TOY_SLUGS', 'buildToys']);
    expect(TOY_SLUGS).toEqual(['minecraft', 'cs2', 'rust', 'valheim', 'palworld']);
    expect([...buildToys().keys()]).toEqual([...TOY_SLUGS]);
  });

  it.each(TOY_SLUGS)('fits %s: larger screen-plane extent 1, box centred on the origin', (slug) => {
    const model = toy(slug);
    model.updateMatrixWorld(true);
    const box = new Box3().setFromObject(model);
    const size = box.getSize(new Vector3());
    const centre = box.getCenter(new Vector3());
    expect(Math.max(size.x, size.y)).toBeCloseTo(1, 9);
    expect(centre.x).toBeCloseTo(0, 9);
    expect(centre.y).toBeCloseTo(0, 9);
    expect(centre.z).toBeCloseTo(0, 9);
  });

  it('tilts the hammer and the axe before fitting them', () => {
    const tilts = { rust: -0.55, valheim: 0.5 } as const;
    for (const [slug, angle] of Object.entries(tilts)) {
      // fitted group > scaled group > the model group with its tilt
      const model = toy(slug).children[0]?.children[0];
      expect(model?.rotation.z).toBeCloseTo(angle, 9);
    }
  });

  it('shares nothing between two builds', () => {
    const first = [...buildToys().values()].flatMap((model) => [...everything(model)]);
    const second = new Set([...buildToys().values()].flatMap((model) => [...everything(model)]));
    expect(first.length).toBeGreaterThan(0);
    expect(first.filter((part) => second.has(part))).toEqual([]);
  });

  it('uses four shared materials across the five toys of one build', () => {
    const materials = new Set<Material>();
    for (const model of buildToys().values()) for (const mesh of meshesOf(model)) materials.add(mesh.material);
    const byColour = Object.fromEntries(
      [...materials].map((m) => {
        const physical = m as MeshPhysicalMaterial;
        return [`#${physical.color.getHexString()}`, [physical.roughness, physical.clearcoat, physical.clearcoatRoughness, physical.metalness]];
      }),
    );
    expect(byColour).toEqual({
      '#ffffff': [0.42, 0.55, 0.35, 0],
      '#1d1d26': [0.5, 0.55, 0.35, 0],
      '#7765ff': [0.42, 0.55, 0.35, 0],
      '#a093ff': [0.42, 0.55, 0.35, 0],
    });
  });

  it('builds the pickaxe from 38 cells on one geometry: 17 white, 7 lilac, 14 night', () => {
    const cells = cellsOf(toy('minecraft'));
    expect(cells).toHaveLength(38);
    expect(new Set(cells.map((cell) => cell.geometry)).size).toBe(1);
    const count = (hex: string) => cells.filter((cell) => cell.colour === hex).length;
    expect([count('ffffff'), count('a093ff'), count('1d1d26')]).toEqual([17, 7, 14]);

    // One cell per grid square, the lilac stripe standing 0.12 proud of the rest.
    const squares = new Set(cells.map((cell) => `${cell.position.x},${cell.position.y}`));
    expect(squares.size).toBe(38);
    const depth = (colours: string[]) =>
      new Set(cells.filter((c) => colours.includes(c.colour)).map((c) => c.position.z.toFixed(6))); // instances are single precision
    expect(depth(['ffffff', '1d1d26'])).toEqual(new Set(['0.000000']));
    expect(depth(['a093ff'])).toEqual(new Set(['0.120000']));
    // Grid row 0 is the top; the handle's foot (row 9, column 0) is the lowest, leftmost cell.
    const lowest = cells.reduce((a, b) => (b.position.y < a.position.y ? b : a));
    expect([lowest.colour, lowest.position.x, lowest.position.y]).toEqual(['1d1d26', 0, -9]);
  });

  it('prints the paw on both faces of the coin, so that its back is not a plain disc', () => {
    const paws = meshesOf(toy('palworld')).filter((mesh) => mesh.material.color.getHexString() === '7765ff');
    const face = (side: number) =>
      paws
        .filter((mesh) => Math.sign(mesh.position.z) === side)
        .map((mesh) => [mesh.position.x, mesh.position.y, Math.abs(mesh.position.z), mesh.scale.x, mesh.scale.y].map((n) => n.toFixed(6)).join(' '))
        .sort();
    expect(face(1)).toHaveLength(5);
    expect(face(-1)).toEqual(face(1));
  });

  it('gives the crosshair four ticks on one capsule, each pointing along its radius', () => {
    const meshes = meshesOf(toy('cs2'));
    const ticks = meshes.filter((mesh) => mesh.geometry.type === 'CapsuleGeometry');
    expect(ticks).toHaveLength(4);
    expect(new Set(ticks.map((tick) => tick.geometry)).size).toBe(1);
    for (const tick of ticks) {
      const along = new Vector3(0, 1, 0).applyEuler(tick.rotation);
      const radial = new Vector3(tick.position.x, tick.position.y, 0).normalize();
      expect(Math.abs(along.dot(radial))).toBeCloseTo(1, 9);
    }
  });
});
