// The toy models: each game's glossy 3D emblem, built from three.js primitives. Loaded on demand
// by the overlay as a module of its own, so it exports only the slugs and the builder.
import {
  CapsuleGeometry,
  CylinderGeometry,
  ExtrudeGeometry,
  Group,
  InstancedMesh,
  Matrix4,
  Mesh,
  Shape,
  SphereGeometry,
  TorusGeometry,
  type BufferGeometry,
  type Material,
} from 'three';
import { RoundedBoxGeometry } from 'three/examples/jsm/geometries/RoundedBoxGeometry.js';
import { fitToy } from './fitToy';
import { createToyMaterials, type ToyMaterials } from './toyMaterial';

export const TOY_SLUGS = ['minecraft', 'cs2', 'rust', 'valheim', 'palworld'] as const;

type ToySlug = (typeof TOY_SLUGS)[number];

function mesh(
  geometry: BufferGeometry,
  material: Material,
  x = 0,
  y = 0,
  z = 0,
): Mesh<BufferGeometry, Material> {
  const part = new Mesh(geometry, material);
  part.position.set(x, y, z);
  return part;
}

// Read top row first: W white, L lilac (a raised stripe inside the head), D night (the handle).
const PICKAXE_ROWS = [
  '..WWWWW...',
  '.WWLLLWW..',
  '.W....DLW.',
  '.....DD.LW',
  '....DD..LW',
  '...DD...LW',
  '..DD....WW',
  '.DD.....W.',
  'DD........',
  'D.........',
];

// The 38 cells share one geometry; the cells of each material are drawn as instances of it
// (three draw calls instead of 38, the same picture and the same bounding box).
function pickaxe(m: ToyMaterials): Group {
  const group = new Group();
  const cell = new RoundedBoxGeometry(0.96, 0.96, 1.5, 3, 0.14);
  const cellMaterial: Record<string, Material> = { W: m.white, L: m.lilac, D: m.night };
  const cellsByLetter = new Map<string, Matrix4[]>();
  PICKAXE_ROWS.forEach((row, y) => {
    [...row].forEach((letter, x) => {
      if (!cellMaterial[letter]) return;
      const at = new Matrix4().makeTranslation(x, -y, letter === 'L' ? 0.12 : 0);
      cellsByLetter.set(letter, [...(cellsByLetter.get(letter) ?? []), at]);
    });
  });
  for (const [letter, cells] of cellsByLetter) {
    const instances = new InstancedMesh(cell, cellMaterial[letter], cells.length);
    cells.forEach((at, i) => instances.setMatrixAt(i, at));
    group.add(instances);
  }
  return group;
}

function crosshair(m: ToyMaterials): Group {
  const group = new Group();
  group.add(mesh(new TorusGeometry(0.3, 0.075, 24, 64), m.white));
  const tick = new CapsuleGeometry(0.06, 0.2, 8, 16);
  for (let k = 0; k < 4; k++) {
    const a = (k * Math.PI) / 2;
    const part = mesh(tick, m.white, 0.46 * Math.cos(a), 0.46 * Math.sin(a), 0);
    part.rotation.z = a + Math.PI / 2;
    group.add(part);
  }
  group.add(mesh(new TorusGeometry(0.15, 0.03, 16, 48), m.night));
  group.add(mesh(new SphereGeometry(0.07, 32, 24), m.lilac, 0, 0, 0.04));
  return group;
}

function hammer(m: ToyMaterials): Group {
  const group = new Group();
  group.add(mesh(new CapsuleGeometry(0.055, 0.82, 8, 20), m.night, 0, -0.12));
  group.add(mesh(new RoundedBoxGeometry(0.62, 0.32, 0.32, 5, 0.07), m.white, 0, 0.36));
  for (const x of [-0.27, 0.27]) {
    group.add(mesh(new RoundedBoxGeometry(0.1, 0.37, 0.37, 4, 0.05), m.lilac, x, 0.36));
  }
  group.add(mesh(new CylinderGeometry(0.075, 0.075, 0.1, 24), m.lilac, 0, -0.42));
  group.rotation.z = -0.55;
  return group;
}

function axeBlade(): Shape {
  const outline = new Shape();
  outline.moveTo(0, 0.12);
  outline.lineTo(0, 0.42);
  outline.quadraticCurveTo(0.22, 0.4, 0.44, 0.52);
  outline.quadraticCurveTo(0.56, 0.2, 0.4, -0.12);
  outline.quadraticCurveTo(0.24, 0.1, 0, 0.12);
  return outline;
}

function axe(m: ToyMaterials): Group {
  const group = new Group();
  group.add(mesh(new CapsuleGeometry(0.05, 0.92, 8, 20), m.night));
  const blade = new ExtrudeGeometry(axeBlade(), {
    depth: 0.07,
    bevelEnabled: true,
    bevelThickness: 0.03,
    bevelSize: 0.03,
    bevelSegments: 4,
    curveSegments: 24,
  });
  // The extrusion runs from z = 0 toward the viewer; shifting it by half its depth centres it.
  group.add(mesh(blade, m.white, 0.03, 0, -0.035));
  group.add(mesh(new CylinderGeometry(0.072, 0.072, 0.34, 24), m.lilac, 0, 0.27));
  group.add(mesh(new SphereGeometry(0.075, 24, 16), m.lilac, 0, -0.5));
  group.rotation.z = 0.5;
  return group;
}

const TOE_POSITIONS: ReadonlyArray<readonly [number, number]> = [
  [-0.25, 0.04],
  [-0.09, 0.2],
  [0.09, 0.2],
  [0.25, 0.04],
];

function pawCoin(m: ToyMaterials): Group {
  const group = new Group();
  const coin = mesh(new CylinderGeometry(0.5, 0.5, 0.12, 64), m.white);
  coin.rotation.x = Math.PI / 2;
  group.add(coin);
  group.add(mesh(new TorusGeometry(0.5, 0.06, 20, 72), m.white));
  // The coin turns: its back carries the same print, mirrored so that it reads the same way.
  for (const side of [1, -1]) {
    const pad = mesh(new SphereGeometry(1, 32, 24), m.violet, 0, -0.12, 0.07 * side);
    pad.scale.set(0.2, 0.16, 0.08);
    group.add(pad);
    for (const [x, y] of TOE_POSITIONS) {
      const toe = mesh(new SphereGeometry(1, 24, 16), m.violet, x * side, y, 0.07 * side);
      toe.scale.set(0.075, 0.09, 0.06);
      group.add(toe);
    }
  }
  return group;
}

const BUILDERS: Record<ToySlug, (materials: ToyMaterials) => Group> = {
  minecraft: pickaxe,
  cs2: crosshair,
  rust: hammer,
  valheim: axe,
  palworld: pawCoin,
};

// Every call builds a new set: its own materials, geometries and groups.
export function buildToys(): Map<ToySlug, Group> {
  const materials = createToyMaterials();
  return new Map(TOY_SLUGS.map((slug) => [slug, fitToy(BUILDERS[slug](materials))]));
}
