// The practice canvas: the engine state and its per-frame step, the drawing
// of a frame, and the frame loop that runs both.
export {
  NEUTRAL, createFieldState, frameDt, lerpHsl, restartFieldState, ringProgress, selectPractice, stepFrame,
} from './engine/step.js';
export { LAYERS, RING_LENGTH, drawFrame, drawLayers, wrapText } from './engine/draw.js';
export { startLoop } from './engine/loop.js';
