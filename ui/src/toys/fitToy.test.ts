import { Box3, BoxGeometry, Group, Mesh, MeshBasicMaterial, Vector3 } from 'three';
import { describe, expect, it } from 'vitest';
import { fitToy } from './fitToy';

describe('fitToy', () => {
  it.each([
    // width, height, depth, offset: the larger of width and height becomes 1, depth never counts
    { size: [2, 4, 10], at: [3, -1, 5], fitted: [0.5, 1, 2.5] },
    { size: [8, 2, 1], at: [-4, 7, 0], fitted: [1, 0.25, 0.125] },
  ])('scales a $size.0 × $size.1 × $size.2 box by its screen-plane extent only', ({ size, at, fitted }) => {
    const model = new Group();
    const part = new Mesh(new BoxGeometry(size[0], size[1], size[2]), new MeshBasicMaterial());
    part.position.set(at[0] ?? 0, at[1] ?? 0, at[2] ?? 0);
    model.add(part);

    const result = fitToy(model);
    result.updateMatrixWorld(true);
    const box = new Box3().setFromObject(result);
    expect(box.getSize(new Vector3()).toArray().map((v) => +v.toFixed(9))).toEqual(fitted);
    expect(box.getCenter(new Vector3()).toArray().map((v) => Math.abs(+v.toFixed(9)))).toEqual([0, 0, 0]);
    // The model sits two untransformed-or-scaled groups down, so the overlay may move the outer one.
    expect(result.position.toArray()).toEqual([0, 0, 0]);
    expect(result.children[0]?.children[0]).toBe(model);
  });

  it('measures a turned model with its turn', () => {
    const model = new Group();
    model.add(new Mesh(new BoxGeometry(2, 0.2, 0.2), new MeshBasicMaterial()));
    model.rotation.z = Math.PI / 2; // the bar now stands upright
    const result = fitToy(model);
    result.updateMatrixWorld(true);
    const size = new Box3().setFromObject(result).getSize(new Vector3());
    expect(size.y).toBeCloseTo(1, 9);
    expect(size.x).toBeCloseTo(0.1, 6); // geometry is single precision
  });
});
