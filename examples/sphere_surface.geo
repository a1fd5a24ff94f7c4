// The sphere of radius 0.5 about the origin as a surface mesh, to write as
// STL for tharnwick-distance --surface:
//
//   gmsh -2 examples/sphere_surface.geo -format stl -o sphere.stl
SetFactory("OpenCASCADE");
Sphere(1) = {0, 0, 0, 0.5};
Mesh.MeshSizeMax = 0.05;
