"""The NumPy twins of the compiled entries, behind ``halfspace_kernels.reference``.

``kernel``     the six spectral factors on arrays of lambda;
``point``      one triple integrated adaptively (the batch entry);
``columns``    columns of one rho on one fixed rule each (the column entry);
``arguments``  the compiled module's argument conversion;
``one_medium`` the closed forms of one medium, values and rho-derivatives;
``fill``       a fill's layout of columns and the scatter of its rows (the fill entries).
"""
