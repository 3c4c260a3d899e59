export const over = true;
