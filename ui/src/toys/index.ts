// The DOM parts of the toys. The models module stays out of here: the overlay loads it (and
// three.js) on demand.
export { GameEmblem } from './GameEmblem';
export { ToyAnchor } from './ToyAnchor';
export { GameShowcase } from './GameShowcase';
export { ToyOverlay } from './ToyOverlay';
