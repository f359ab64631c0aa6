import { Box3, Group, Vector3, type Object3D } from 'three';

// Centres a model on the origin and scales it so that the larger of its width and height is
// exactly 1 unit; the overlay then scales it to pixels. The depth takes no part in the scale.
export function fitToy(model: Object3D): Group {
  model.updateMatrixWorld(true);
  const box = new Box3().setFromObject(model);
  const size = box.getSize(new Vector3());
  model.position.sub(box.getCenter(new Vector3()));

  const scaled = new Group();
  scaled.scale.setScalar(1 / Math.max(size.x, size.y));
  scaled.add(model);

  const fitted = new Group();
  fitted.add(scaled);
  return fitted;
}
