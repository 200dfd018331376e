// The practice field's size in CSS pixels: the panel's.
export const W = 460;
export const H = 640;
