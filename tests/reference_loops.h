#pragma once

// The two viewers' loops as they were before they worked ahead: one thread,
// every step after the key, OpenCV's detector and Harris response called
// once over each whole image, the line painting of hough_reference. The
// working-ahead loops must show, print and return exactly what these do.

int reference_pelmar(const char* video_path);
int reference_sudrik(const char* video_path);
