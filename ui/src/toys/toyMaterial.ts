import { MeshPhysicalMaterial } from 'three';

// The glossy plastic every toy is made of: a base colour under a clear coat.
export function toyMaterial(color: string, roughness = 0.42): MeshPhysicalMaterial {
  return new MeshPhysicalMaterial({ color, roughness, clearcoat: 0.55, clearcoatRoughness: 0.35 });
}

export interface ToyMaterials {
  white: MeshPhysicalMaterial;
  night: MeshPhysicalMaterial;
  violet: MeshPhysicalMaterial;
  lilac: MeshPhysicalMaterial;
}

// One set per build of the toys, shared by all five models of that build.
export function createToyMaterials(): ToyMaterials {
  return {
    white: toyMaterial('#ffffff'),
    night: toyMaterial('#1d1d26', 0.5),
    violet: toyMaterial('#7765ff'),
    lilac: toyMaterial('#a093ff'),
  };
}
