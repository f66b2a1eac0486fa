"""What the kit's Python tests share."""


def assert_type_error_texts(test, cases):
    """For each (call, text), the call raises a TypeError whose text is
    exactly text (one subtest each)."""
    for call, text in cases:
        with test.subTest(text=text):
            with test.assertRaises(TypeError) as cm:
                call()
            test.assertEqual(str(cm.exception), text)
