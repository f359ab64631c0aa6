import { watchWhileResting } from './session/restingWatch';

// The resting page's one job: go on watching the servers while the window is hidden.
void watchWhileResting();
