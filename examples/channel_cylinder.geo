// A channel with a cylinder across it, for wall distance: hexahedra in a
// boundary layer around the cylinder, tetrahedra in the core, pyramids
// between them (Gmsh makes those itself), walls by physical group.
//
//   gmsh -3 examples/channel_cylinder.geo -o channel.msh
//   ./build/tharnwick-distance channel.msh --walls cylinder,walls -o channel.vtu
//
// The channel is [0, L] x [0, H] x [0, W]; the cylinder's axis runs along z
// through (xc, yc), radius r, from wall to wall. The mesh sizes can be set
// from the command line (gmsh -setnumber h 0.03 ...) or by a file that sets
// them and then includes this one:
//   h         the core's tetrahedra
//   n_around  quadrilaterals around a quarter of the cylinder
//   n_layer   layers of hexahedra, growing by 1.3 from the wall
//   n_span    hexahedra along the axis
// Physical groups: "cylinder" and "walls" (y = 0, y = H, z = 0, z = W) the
// no-slip walls, "inlet" (x = 0) and "outlet" (x = L), "fluid" the volume.
L = 2.2; H = 0.41; W = 0.41;
xc = 0.5; yc = 0.2; r = 0.05; t = 0.02;
If (!Exists(h)) h = 0.06; EndIf
If (!Exists(n_around)) n_around = 12; EndIf
If (!Exists(n_layer)) n_layer = 5; EndIf
If (!Exists(n_span)) n_span = 10; EndIf

// The boundary layer's outer circle, meshed as finely as its quadrilaterals.
h_layer = 2 * Pi * (r + t) / (4 * n_around);
Point(1) = {xc, yc, 0, h};
Point(2) = {xc + r, yc, 0, h_layer}; Point(3) = {xc, yc + r, 0, h_layer};
Point(4) = {xc - r, yc, 0, h_layer}; Point(5) = {xc, yc - r, 0, h_layer};
Point(6) = {xc + r + t, yc, 0, h_layer}; Point(7) = {xc, yc + r + t, 0, h_layer};
Point(8) = {xc - r - t, yc, 0, h_layer}; Point(9) = {xc, yc - r - t, 0, h_layer};
Circle(1) = {2, 1, 3}; Circle(2) = {3, 1, 4}; Circle(3) = {4, 1, 5}; Circle(4) = {5, 1, 2};
Circle(5) = {6, 1, 7}; Circle(6) = {7, 1, 8}; Circle(7) = {8, 1, 9}; Circle(8) = {9, 1, 6};
Line(9) = {2, 6}; Line(10) = {3, 7}; Line(11) = {4, 8}; Line(12) = {5, 9};
Curve Loop(1) = {9, 5, -10, -1}; Plane Surface(1) = {1};
Curve Loop(2) = {10, 6, -11, -2}; Plane Surface(2) = {2};
Curve Loop(3) = {11, 7, -12, -3}; Plane Surface(3) = {3};
Curve Loop(4) = {12, 8, -9, -4}; Plane Surface(4) = {4};
Transfinite Curve{1:8} = n_around + 1;
Transfinite Curve{9:12} = n_layer + 1 Using Progression 1.3;
Transfinite Surface{1:4}; Recombine Surface{1:4};

Point(10) = {0, 0, 0, h}; Point(11) = {L, 0, 0, h};
Point(12) = {L, H, 0, h}; Point(13) = {0, H, 0, h};
Line(13) = {10, 11}; Line(14) = {11, 12}; Line(15) = {12, 13}; Line(16) = {13, 10};
Curve Loop(5) = {13, 14, 15, 16}; Curve Loop(6) = {5, 6, 7, 8};
Plane Surface(5) = {5, 6};

// The layer: the annulus extruded in layers (hexahedra); the core: the rest
// extruded as geometry only, then meshed in tetrahedra.
layer[] = Extrude {0, 0, W} { Surface{1:4}; Layers{n_span}; Recombine; };
core[] = Extrude {0, 0, W} { Surface{5}; };

// Extrude lists for each surface its top, its volume and its sides in the
// order of its curves: the cylinder is each annulus's fourth side (curve 1
// to 4), the core's sides run y = 0, x = L, y = H, x = 0.
Physical Surface("cylinder") = {layer[5], layer[11], layer[17], layer[23]};
Physical Surface("walls") = {1:5, layer[0], layer[6], layer[12], layer[18], core[0], core[2], core[4]};
Physical Surface("inlet") = {core[5]};
Physical Surface("outlet") = {core[3]};
Physical Volume("fluid") = {layer[1], layer[7], layer[13], layer[19], core[1]};
